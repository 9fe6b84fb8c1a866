-- Shared by the twins: an 800 x 600 window without vsync, nothing loaded
-- that the frame games do not use either.
function love.conf(t)
    t.window.width = 800
    t.window.height = 600
    t.window.vsync = 0
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.video = false
end
