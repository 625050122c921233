-- Per-pixel function over 512 x 512 pixels, one call per pixel writing 4 values.
-- Usage: pixel.lua [runs]; prints the best time in seconds and a checksum.
local runs = tonumber(arg and arg[1]) or 5
local best_of = dofile((arg[0]:match("^(.*/)") or "") .. "best_of.lua")
local sin, fmod = math.sin, math.fmod
local width, height = 512, 512

local pixels = {}
for i = 1, width * height * 4 do pixels[i] = 0.0 end

-- fmod(v, 1) is v minus its truncation, the VM's frac.
local function shade(x, y, out, i)
  local v = fmod(sin(x * 0.01 + y * 0.02) * 43758.5453 + 0.5, 1.0)
  out[i] = v
  out[i + 1] = v * 0.5
  out[i + 2] = 1.0 - v
  out[i + 3] = 1.0
end

local function run()
  local i = 1
  for y = 0, height - 1 do
    for x = 0, width - 1 do
      shade(x + 0.0, y + 0.0, pixels, i)
      i = i + 4
    end
  end
end

local best = best_of(runs, run)
local sum = 0.0
for i = 1, width * height * 4 do sum = sum + pixels[i] end
print(string.format("%.9f %.3f", best, sum))
