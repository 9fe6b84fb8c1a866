-- The empty twin: quits at its first update. Its whole run is what every
-- twin's time is measured against.
require("frames")

function love.update()
    print("result 0")
    love.event.quit()
end
