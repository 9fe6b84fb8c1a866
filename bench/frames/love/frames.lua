-- Shared by the twins: the JIT switch and the frame loop. The loop is the
-- stock one less its 1 ms sleep per frame, as the runner's games run
-- uncapped.
if os.getenv("BENCH_JIT") == "off" and jit then
    jit.off()
end

-- An error ends the process at once (the stock handler waits on its
-- error screen), so that the runner sees it fail.
function love.errorhandler(message)
    io.stderr:write("error: " .. tostring(message) .. "\n" .. debug.traceback() .. "\n")
    os.exit(1)
end

function love.run()
    if love.load then love.load(love.arg.parseGameArguments(arg), arg) end
    if love.timer then love.timer.step() end
    local dt = 0
    return function()
        if love.event then
            love.event.pump()
            for name, a, b, c, d, e, f in love.event.poll() do
                if name == "quit" then
                    if not love.quit or not love.quit() then
                        return a or 0
                    end
                end
                love.handlers[name](a, b, c, d, e, f)
            end
        end
        if love.timer then dt = love.timer.step() end
        if love.update then love.update(dt) end
        if love.graphics and love.graphics.isActive() then
            love.graphics.origin()
            love.graphics.clear(love.graphics.getBackgroundColor())
            if love.draw then love.draw() end
            love.graphics.present()
        end
    end
end
