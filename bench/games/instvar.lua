local self = {acc = 0, count = 0}
while self.count < 10000000 do
    self.acc = self.acc + self.count
    self.count = self.count + 1
end
print(string.format("result %.0f", self.acc))
