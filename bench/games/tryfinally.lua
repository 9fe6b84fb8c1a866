-- f's finally block returns while its exception is dropped: pcall stands
-- for the try, the return after it for the finally block's.
local function f()
    for j = 0, 2 do
        pcall(error, j)
        return j + 100
    end
    return 0
end
local s = 0
for i = 1, 5000000 do
    local ok, r = pcall(f)
    if ok then s = s + r end
end
print("result " .. s)
