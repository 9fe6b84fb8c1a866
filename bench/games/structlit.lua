local s, i = 0, 0
while i < 1000000 do
    local st = {a = i, b = i + 1}
    s = s + st.a + st.b
    i = i + 1
end
print(string.format("result %.0f", s))
