-- A counted loop of 1,000,000 over locals with a built-in call.
-- Usage: loop.lua [runs]; prints the best time in seconds and the sum.
local runs = tonumber(arg and arg[1]) or 10
local best_of = dofile((arg[0]:match("^(.*/)") or "") .. "best_of.lua")
local sqrt = math.sqrt

local function run()
  local s = 0.0
  for i = 0, 999999 do s = s + sqrt(i) * 0.5 end
  return s
end

local best, sum = best_of(runs, run)
print(string.format("%.9f %.3f", best, sum))
