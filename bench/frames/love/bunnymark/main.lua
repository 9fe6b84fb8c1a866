-- The bunnymark's twin: the same bunnies, moves, bounces and sum.
-- BENCH_COUNT bunnies; BENCH_DRAW=1 draws each with the bunny image.
require("frames")

local count = tonumber(os.getenv("BENCH_COUNT") or "10000")
local drawing = os.getenv("BENCH_DRAW") == "1"
local bunnies = {}
local frame = 0
local image

function love.load()
    if drawing then image = love.graphics.newImage("bunny.png") end
    for i = 0, count - 1 do
        bunnies[i + 1] = {x = i % 800, y = (i * 7) % 600, vx = i % 5 + 1, vy = i % 3 + 1}
    end
end

function love.update()
    frame = frame + 1
    if frame > 600 then
        local sum = 0
        for i = 1, #bunnies do
            local b = bunnies[i]
            sum = sum + b.x + b.y
        end
        print(string.format("result %.0f", sum))
        love.event.quit()
        return
    end
    for i = 1, #bunnies do
        local b = bunnies[i]
        b.x = b.x + b.vx
        b.y = b.y + b.vy
        if b.x < 0 or b.x > 800 then b.vx = -b.vx end
        if b.y < 0 or b.y > 600 then b.vy = -b.vy end
    end
end

function love.draw()
    if not drawing then return end
    for i = 1, #bunnies do
        local b = bunnies[i]
        love.graphics.draw(image, b.x, b.y)
    end
end
