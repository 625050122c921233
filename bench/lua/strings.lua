-- 1,000 concatenations onto an accumulator, then a full collection.
-- Usage: strings.lua [runs]; prints the best time in seconds and the final length.
local runs = tonumber(arg and arg[1]) or 50

local function build()
  local s = ""
  for _ = 1, 1000 do s = s .. "abc" end
  return s
end

local best, length = math.huge, 0
for _ = 1, runs do
  local start = os.clock()
  local s = build()
  collectgarbage()
  local elapsed = os.clock() - start
  length = #s
  if elapsed < best then best = elapsed end
end
print(string.format("%.9f %d", best, length))
