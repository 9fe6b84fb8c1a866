local s = 0
for i = 0, 4999999 do
    local ok, e = pcall(error, i, 0)
    if not ok then s = s + e end
end
print("result " .. s)
