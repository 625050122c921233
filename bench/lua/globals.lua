-- Global variables and a model's property read and written 1,000,000 times.
-- Usage: globals.lua [runs]; prints the best time in seconds and the results.
local runs = tonumber(arg and arg[1]) or 10
local best_of = dofile((arg[0]:match("^(.*/)") or "") .. "best_of.lua")

function run()
  total, step, counter = 0.0, 0.25, 0
  target = { Position = { x = 0.0, y = 0.0, z = 0.0 } }
  repeat
    total = total + step
    target.Position.y = target.Position.y + total * 0.001
    counter = counter + 1
  until counter >= 1000000
end

local best = best_of(runs, run)
print(string.format("%.9f %.3f %.3f %d", best, total, target.Position.y, counter))
