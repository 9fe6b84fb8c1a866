local fib
fib = function(n)
    if n < 2 then return n end
    return fib(n - 1) + fib(n - 2)
end
local r = 0
for k = 1, 3 do r = r + fib(32) end
print("result " .. r)
