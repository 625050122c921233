-- Recursive fib(25). Usage: fib.lua [runs]; prints the best time in seconds and the value.
local runs = tonumber(arg and arg[1]) or 5
local best_of = dofile((arg[0]:match("^(.*/)") or "") .. "best_of.lua")

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local best, value = best_of(runs, function() return fib(25) end)
print(string.format("%.9f %d", best, value))
