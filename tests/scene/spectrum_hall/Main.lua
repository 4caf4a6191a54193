-- A hall that shows the spectrum of a tone as a row of 64 bars (tests/scene/SpectrumHallTest.cpp
-- makes the tone with ffmpeg and fills in its file): 8 sprite bars, then 56 image bars. After a
-- second of play it logs the band of the highest bar and quits with 0.
local TONE = "@TONE@"

local function say(fmt, ...) print("spectrum-hall: " .. string.format(fmt, ...)) end

local function Run()
    local clip = AudioClip.Load(TONE)
    if not clip then
        say("FAILED: the tone did not load")
        MiscCTool.CsQuit(1)
        return
    end
    say("tone of %.1f s at %d Hz, %d channel(s)", clip.length, clip.frequency, clip.channels)
    local speaker = SceneObject.New("Speaker", nil)
    local source = speaker:AddComponent("AudioSource")
    source.clip = clip
    source.loop = true
    source:Play()

    local row = SceneObject.New("Bars", nil)
    local sprites, images, bars = {}, {}, {}
    for i = 1, 64 do
        local bar = SceneObject.New("bar" .. (i - 1), row)
        bars[i] = bar
        if i <= 8 then sprites[#sprites + 1] = bar:AddComponent("SpriteRenderer")
        else images[i] = bar:AddComponent("Image") end
    end
    -- The image bars take the bands after the sprite bars: image bar i shows band i.
    local imgs = {}
    for i = 1, 64 do imgs[i] = images[i] or false end
    local bv = row:AddComponent("BarVisulization")
    bv.barsSprites = sprites
    bv.imgs = imgs
    bv.sampleType = 3
    bv.heighMultiplyer = 20
    bv:SetAudio(source)

    coroutine.wait(1)
    local best, height = -1, -1
    for i = 1, 64 do
        local h = bars[i].localScale.y
        if h > height then best, height = i - 1, h end
    end
    local data = bv.MusicData
    say("bands %d, highest bar %d (height %.3f, level %.3f)", #data, best, height, data[best + 1])
    say("done, quitting with 0")
    Kestrel.Util.QuitApp()
end

function Main()
    coroutine.start(function()
        local ok, err = pcall(Run)
        if not ok then
            say("FAILED with a script error: %s", tostring(err))
            MiscCTool.CsQuit(1)
        end
    end)
end
