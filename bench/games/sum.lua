local s, i = 0, 1
while i <= 100000000 do
    s = s + i
    i = i + 1
end
print(string.format("result %.0f", s))
