-- Position += Velocity * dt over 1,000 models, 100 times; dt is a global.
-- Usage: models.lua [runs]; prints the best time in seconds and a checksum.
local runs = tonumber(arg and arg[1]) or 10
local best_of = dofile((arg[0]:match("^(.*/)") or "") .. "best_of.lua")
local count, frames = 1000, 100

local models = {}
for i = 1, count do
  models[i] = { Position = { x = 0.0, y = 0.0, z = 0.0 }, Velocity = { x = 0.0, y = 0.0, z = 0.0 } }
end

local function reset()
  for i = 1, count do
    local m = models[i]
    m.Position.x, m.Position.y, m.Position.z = 0.0, 0.0, 0.0
    m.Velocity.x, m.Velocity.y, m.Velocity.z = i - 1.0, 1.0, -(i - 1.0) * 0.5
  end
end

local function update()
  for i = 1, #models do
    local m = models[i]
    local p, v = m.Position, m.Velocity
    p.x = p.x + v.x * dt
    p.y = p.y + v.y * dt
    p.z = p.z + v.z * dt
  end
end

local function run()
  reset()
  dt = 1.0 / 60
  for _ = 1, frames do update() end
end

local best = best_of(runs, run)
local sum = 0.0
for i = 1, count do sum = sum + models[i].Position.x + models[i].Position.y + models[i].Position.z end
print(string.format("%.9f %.3f", best, sum))
