local total = 0
local i = 0
while i < 100000 do
    local line = ""
    local j = 0
    while j < 10 do
        line = line .. tostring(i * 10 + j) .. " "
        j = j + 1
    end
    total = total + #line
    i = i + 1
end
print("result " .. total)
