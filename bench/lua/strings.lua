-- 1,000 concatenations onto an accumulator, then a full collection.
-- Usage: strings.lua [runs]; prints the best time in seconds and the final length.
local runs = tonumber(arg and arg[1]) or 50
local best_of = dofile((arg[0]:match("^(.*/)") or "") .. "best_of.lua")

local function build()
  local s = ""
  for _ = 1, 1000 do s = s .. "abc" end
  return s
end

local best, s = best_of(runs, function()
  local s = build()
  collectgarbage()
  return s
end)
local length = #s
print(string.format("%.9f %d", best, length))
