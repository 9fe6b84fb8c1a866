-- The finally block runs after "a" (pcall stands for the try); its own
-- try catches "b" and throws "c", which the outer catch counts.
local function pass()
    pcall(error, "a", 0)
    local ok = pcall(error, "b", 0)
    if not ok then error("c", 0) end
end
local n = 0
for i = 1, 1000000 do
    local ok, e = pcall(pass)
    if not ok and e == "c" then n = n + 1 end
end
print("result " .. n)
