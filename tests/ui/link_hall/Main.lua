-- The hall of the link text test: a T3rd.HyperlinkText with two links at the screen's
-- bottom-left corner, an empty marker object over each link and one over the gap between them
-- (kestrel --input clicks their centres), then the same text with another HrefRegex. Every
-- step logs a "link-hall: " line; the hall quits after a few seconds.
local function say(fmt, ...)
    print("link-hall: " .. string.format(fmt, ...))
end

local function corner(rt)
    rt.anchorMin = { x = 0, y = 0 }
    rt.anchorMax = { x = 0, y = 0 }
    rt.pivot = { x = 0, y = 0 }
end

local function marker(parent, name, x, y, w, h)
    local m = SceneObject.New(name, parent)
    local rt = m:AddComponent("RectTransform")
    corner(rt)
    rt.anchoredPosition = { x = x, y = y }
    rt.sizeDelta = { x = w, y = h }
end

local function markLinks(root, text, prefix)
    local links = text.GetHyperlinkInfo
    for i, link in ipairs(links) do
        local b = link.boxes[1]
        marker(root, prefix .. i, b.x, b.y, b.width, b.height)
        say("link %d %s %q", i, link.name, link.text)
    end
    return links
end

function Main()
    local root = SceneObject.New("Links", nil)
    corner(root:AddComponent("RectTransform"))
    root:GetComponent("RectTransform").sizeDelta = { x = 900, y = 120 }
    root:AddComponent("GraphicRaycaster")
    local text = root:AddComponent("HyperlinkText")
    if not text then
        say("FAILED no HyperlinkText component")
        return
    end
    text.fontSize = 32
    text.text = "Go <a href=first>first</a> or <a href=\"second\">second</a> end"
    text.onHrefClick = function(href)
        say("clicked %s", href)
    end
    local links = markLinks(root, text, "hit")
    local a, b = links[1].boxes[1], links[2].boxes[1]
    marker(root, "gap", a.x + a.width, a.y, b.x - a.x - a.width, a.height)
    local ok, err = pcall(function() text.HrefRegex = "(no groups" end)
    say("bad pattern refused %s", tostring(not ok and err ~= nil))
    coroutine.start(function()
        coroutine.wait(2)
        -- Another mark-up: [address](text).
        text.HrefRegex = "\\[([^\\]]+)\\]\\(([^)]*)\\)"
        text.text = "read [third](the manual) now <a href=first>first</a>"
        markLinks(root, text, "new")
        say("pattern changed")
        coroutine.wait(2)
        say("done, quitting with 0")
        Kestrel.Util.QuitApp()
    end)
end
