local st = {k = 3}
st.add = function(self, x) return self.k + x end
local s, i = 0, 0
while i < 5000000 do
    s = s + st:add(i)
    i = i + 1
end
print(string.format("result %.0f", s))
