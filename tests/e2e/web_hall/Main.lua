-- The web-view hall of the end-to-end run: two web views on real Chromium. "H5MainGame" shows
-- a page that sends three messages and is changed by a script; "Lobby" shows a page whose
-- script never arrives (its server, the test's, never answers). Every step logs a "web: "
-- line; the run quits with 0 once every check has passed.
local STALL_URL = "@STALL_URL@"

local function say(fmt, ...)
    print("web: " .. string.format(fmt, ...))
end

local function fail(fmt, ...)
    say("FAILED " .. fmt, ...)
    MiscCTool.CsQuit(1)
end

local PAGE = [[<html><body><p id="t">before</p><script>
window.addEventListener('load', function () {
  location.href = 'app://plain';
  location.href = 'app://withArgs/?url=' + encodeURIComponent('http://h.invalid/a?b=c') + '&name=a%20b&n=1&n=2';
  location.href = 'app://empty?v=&w=1';
});
</script></body></html>]]

local messages = {}
local function onMessage(name, keys, values)
    local parts = {}
    for i = 1, #keys do parts[#parts + 1] = keys[i] .. "=" .. values[i] end
    say("message %s [%s]", name, table.concat(parts, " "))
    messages[#messages + 1] = name
end

local function waitUntil(pred, seconds)
    local since = Kestrel.Util.GetTime()
    while not pred() do
        if Kestrel.Util.GetTime() - since > seconds * 1000 then return false end
        Yield()
    end
    return true
end

function Main()
    say("Main called")
    local mainObject = SceneObject.New("H5MainGame", nil)
    local helper = WebViewHelper.New()
    local view = helper:CreateWebView(mainObject, "http://game.invalid/index.html", PAGE, onMessage)
    if view == nil then return fail("no web view") end

    local lobbyObject = SceneObject.New("Lobby", nil)
    local lobbyHelper = WebViewHelper.New()
    local lobby = lobbyHelper:CreateWebView(lobbyObject, STALL_URL, "<html><script src='" .. STALL_URL ..
        "stall.js'></script></html>", function(name) say("lobby message %s", name) end, {x = 0, y = 0, width = 320, height = 240})

    coroutine.start(function()
        if not waitUntil(function() return #messages >= 3 or view.isFailed end, 30) or view.isFailed then
            return fail("the page's messages did not come (%s)", view.error)
        end
        local readBack = nil
        view:EvaluateJavaScript("document.getElementById('t').textContent = 'changed by the hall';" ..
            " document.getElementById('t').textContent", function(value, err)
            readBack = value ~= "" and value or ("error " .. err)
        end)
        if not waitUntil(function() return readBack ~= nil end, 10) then return fail("no script result") end
        say("script read back: %s", readBack)

        -- The lobby's page still hangs, and the frames went on meanwhile.
        local frame0 = Time.frameCount
        WaitForSeconds(1)
        say("frames went on while the lobby hung: %s, lobby loaded %s, failed %s",
            tostring(Time.frameCount - frame0 >= 25), tostring(lobby.isLoaded), tostring(lobby.isFailed))

        -- Both views have started more than half a second ago: only H5MainGame locks the cache.
        local cache = view.cache
        say("H5MainGame locked the cache: %s", tostring(cache ~= nil and cache.lockCacheID == view.CacheID))
        say("Lobby locked no cache: %s", tostring(lobby.cache ~= nil and lobby.cache.lockCacheID == ""))

        SceneObject.DestroyImmediate(mainObject)
        say("destroying the view unlocked the cache: %s", tostring(cache.lockCacheID == ""))
        say("done, quitting with 0")
        Kestrel.Util.QuitApp()
    end)
end
