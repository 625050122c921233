-- Recursive fib(25). Usage: fib.lua [runs]; prints the best time in seconds and the value.
local runs = tonumber(arg and arg[1]) or 5

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local best, value = math.huge, 0
for _ = 1, runs do
  local start = os.clock()
  value = fib(25)
  local elapsed = os.clock() - start
  if elapsed < best then best = elapsed end
end
print(string.format("%.9f %d", best, value))
