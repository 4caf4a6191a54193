-- One place for the demo's log lines: "demo: <text>" through the shell's print.
local M = {}

function M.Say(fmt, ...)
    print("demo: " .. string.format(fmt, ...))
end

function M.Fail(step, err)
    print("demo: FAILED " .. step .. ": " .. tostring(err))
end

-- Runs fn as one step; an error in it is logged as a failed step and does not stop the tour.
function M.Step(step, fn)
    local ok, err = pcall(fn)
    if not ok then M.Fail(step, err) end
    return ok
end

return M
