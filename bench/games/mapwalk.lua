local numbers = {}
for i = 0, 199999 do
    numbers[i] = i
end
local texts = {}
for i = 0, 49999 do
    texts["key" .. i] = i
end
local count = 0
for _ in pairs(numbers) do
    count = count + 1
end
for _ in pairs(texts) do
    count = count + 1
end
print("result " .. count)
