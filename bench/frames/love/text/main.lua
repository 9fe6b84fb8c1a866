-- The text frame's twin: the same 200 lines of 50 characters, DejaVu Sans
-- at 16 px, every frame for 600 frames.
require("frames")

local lines = {}
local frame = 0
local font

function love.load()
    -- run.py copies the face into the game: LÖVE opens files of the game only.
    font = love.graphics.newFont("DejaVuSans.ttf", 16)
    lines = require("lines")
end

function love.update()
    frame = frame + 1
    if frame > 600 then
        print("result 600")
        love.event.quit()
    end
end

function love.draw()
    love.graphics.setFont(font)
    love.graphics.setColor(1, 1, 1, 1)
    for i = 1, #lines do
        local l = lines[i]
        love.graphics.print(l[3], l[1], l[2])
    end
end
