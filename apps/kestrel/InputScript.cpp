/*
 * Turns a text file of timed actions into a list of events and plays them on the engine's event
 * system. Load reads the file and Parse checks it whole before anything is played, so a bad line
 * leaves no events at all. Attach then rewinds the script and adds a frame pump; Pump plays what
 * has come due by the unscaled game clock, in file order, and holds at a wait until its object
 * exists. A position in the list and a base time carry the state from frame to frame.
 */
#include "InputScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Engine.h"
#include "engine/EventSystem.h"
#include "engine/InputField.h"
#include "engine/Log.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace {

// A finite decimal number ("nan", "inf" and out-of-range values are refused).
bool Number(const std::string& s, double& out) {
    // from_chars ignores the locale and stops at the first character it cannot use, so the test of
    // r.ptr against the end is what refuses "1.5s".
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

// Screen coordinates, scroll amounts and times stay well inside what an int and a float hold,
// so every later conversion is defined.
constexpr double LIMIT = 1e9;

// A word of the file as it goes into an error message: printable ASCII as it stands, every
// other byte as \xNN, so a message is always one readable line.
std::string Quoted(const std::string& word) {
    std::string out = "\"";
    for (unsigned char c : word) {
        // The backslash and the quote are escaped too, so the \xNN form cannot be mistaken for
        // text of the file. The two UTF-8 bytes of an e with an acute accent come out as \xc3\xa9.
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

// A played point's coordinate as the log shows it: truncated like a cast, but defined for any
// value a layout may give (NaN shows as 0, the infinities at the ends of int).
long long LoggedCoordinate(float v) {
    if (std::isnan(v)) return 0;
    // Casting a float outside the range of long long is undefined, so it is clamped first; 9.2e18
    // lies just inside the limit of about 9.223e18.
    return static_cast<long long>(std::clamp<double>(v, -9.2e18, 9.2e18));
}

}  // namespace

bool InputScript::Load(const std::string& file, std::string& error) {
    std::error_code ec;
    // On Linux a folder can be opened for reading and fails only when read, so without this test
    // it could pass for an empty script.
    if (std::filesystem::is_directory(file, ec)) {
        error = file + ": is a folder, not an input file";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file + ": cannot read the input file";
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str(), file, error);
}

bool InputScript::Parse(const std::string& text, const std::string& name, std::string& error) {
    m_name = name;
    m_events.clear();
    std::istringstream lines(text);
    std::string raw;
    int lineNo = 0;
    // Drops the events parsed so far, so a caller that gets false never holds half a script. It
    // returns false so that a caller can report and leave in one statement.
    auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(lineNo) + ": " + what;
        m_events.clear();
        return false;
    };
    while (std::getline(lines, raw)) {
        ++lineNo;
        // The cut applies anywhere in the line, inside typed text and paths too: "type a#b" types
        // "a".
        if (auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
        std::istringstream words(raw);
        std::vector<std::string> w;
        // Splitting on white space also drops the carriage return of a file with Windows line
        // ends.
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        InputEvent e;
        e.line = lineNo;
        std::string t = w[0];
        // The plus sign has to be removed because from_chars does not accept one. A lone "+"
        // leaves an empty word and "+-1" a negative time; both are refused below.
        if (!t.empty() && t[0] == '+') {
            e.bRelative = true;
            t.erase(0, 1);
        }
        if (!Number(t, e.time) || e.time < 0 || e.time > LIMIT)
            return fail("expected a time in seconds (0 to 1e9), got " + Quoted(w[0]));
        if (w.size() < 2) return fail("expected an action after the time");
        const std::string& a = w[1];
        // The point at w[i] (and w[i + 1]); returns the index after it, 0 when malformed.
        auto point = [&](size_t i) -> size_t {
            // A lone "@" has no path, falls through to the number test and is refused there.
            // Returning 0 can mean failure because a valid point starts at word 2, so its end is
            // at least 3.
            if (i < w.size() && w[i].size() > 1 && w[i][0] == '@') {
                e.path = w[i].substr(1);
                return i + 1;
            }
            double x, y;
            if (i + 1 < w.size() && Number(w[i], x) && Number(w[i + 1], y) && std::fabs(x) <= LIMIT &&
                std::fabs(y) <= LIMIT) {
                e.x = float(x);
                e.y = float(y);
                return i + 2;
            }
            return 0;
        };
        size_t end = 0;
        if (a == "down" || a == "up" || a == "move" || a == "click") {
            e.kind = a == "down" ? InputEvent::Kind::eDown
                   : a == "up"   ? InputEvent::Kind::eUp
                   : a == "move" ? InputEvent::Kind::eMove
                                 : InputEvent::Kind::eClick;
            end = point(2);
            if (!end) return fail(a + ": expected a point \"X Y\" (each within 1e9) or \"@PATH\"");
        } else if (a == "scroll") {
            e.kind = InputEvent::Kind::eScroll;
            end = point(2);
            double dx, dy;
            // For "scroll 10 20 0 -3" the point ends at word 4, the two amounts are words 4 and 5,
            // and end becomes 6, the word count. The size is tested before the words are read.
            if (!end || end + 2 > w.size() || !Number(w[end], dx) || !Number(w[end + 1], dy) || std::fabs(dx) > LIMIT ||
                std::fabs(dy) > LIMIT)
                return fail("scroll: expected a point and \"DX DY\" (each within 1e9)");
            e.dx = float(dx);
            e.dy = float(dy);
            end += 2;
        } else if (a == "type") {
            e.kind = InputEvent::Kind::eType;
            // The words are joined again with single spaces, so a longer run of spaces in the file
            // is typed as one.
            for (size_t i = 2; i < w.size(); ++i) e.text += (i > 2 ? " " : "") + w[i];
            end = w.size();
        } else if (a == "wait") {
            e.kind = InputEvent::Kind::eWait;
            if (w.size() < 3 || w[2].size() < 2 || w[2][0] != '@') return fail("wait: expected \"@PATH\"");
            e.path = w[2].substr(1);
            end = 3;
            if (w.size() > 3) {
                if (!Number(w[3], e.timeout) || e.timeout <= 0 || e.timeout > LIMIT)
                    return fail("wait: the time-out must be a positive number of seconds (up to 1e9)");
                end = 4;
            }
        } else {
            return fail("unknown action " + Quoted(a) + " (down, up, move, click, scroll, type, wait)");
        }
        // Each action leaves end just past the last word it used, so a smaller value than the word
        // count points at the first word left over: "up 10 20 30" is refused for "30".
        if (end != w.size()) return fail("unexpected " + Quoted(w[end]));
        m_events.push_back(std::move(e));
    }
    return true;
}

void InputScript::Attach(engine::Engine& engine) {
    m_next = 0;
    m_base = 0;
    // The callbacks stay with the engine and may outlive the script, so they hold a weak pointer.
    // Once the script is destroyed the lock fails and they do nothing.
    std::weak_ptr<InputScript*> self = m_self;
    engine.AddFramePump([self, &engine] {
        if (auto s = self.lock()) (*s)->Pump(engine);
    });
    engine.AddShutdownHook([self] {
        auto s = self.lock();
        if (!s) return;
        const InputScript& script = **s;
        // After a wait has timed out there is no warning, since the error logged then already says
        // that the rest is not played.
        if (script.Remaining() && !script.m_bFailed)
            engine::Log::Warning("input: " + std::to_string(script.Remaining()) + " event(s) of " + script.m_name + " not played");
    });
}

bool InputScript::Play(const InputEvent& e) {
    auto& events = engine::EventSystem::Current();
    engine::Vector2 p{e.x, e.y};
    const std::string where = m_name + ":" + std::to_string(e.line);
    // A wait's path names the object to wait for, not a point, so it is not looked up here.
    if (!e.path.empty() && e.kind != InputEvent::Kind::eWait) {
        auto* o = engine::Engine::Current().GetScene().Find(e.path);
        if (!o) {
            engine::Log::Error("input: " + where + ": no active object at " + e.path);
            return false;
        }
        // The centre is worked out when the event is played, so it follows the layout of that
        // moment and not the one at load time.
        p = engine::RectTransform::ScreenRectOf(*o).Center();
    }
    switch (e.kind) {
        case InputEvent::Kind::eDown: events.PointerDown(p); break;
        case InputEvent::Kind::eUp: events.PointerUp(p); break;
        case InputEvent::Kind::eMove: events.PointerMove(p); break;
        case InputEvent::Kind::eClick: events.Click(p); break;
        case InputEvent::Kind::eScroll: events.Scroll(p, {e.dx, e.dy}); break;
        case InputEvent::Kind::eType: {
            auto* field = events.GetSelected() ? events.GetSelected()->GetComponent<engine::InputField>() : nullptr;
            if (!field || !field->TypeText(e.text)) {
                engine::Log::Error("input: " + where + ": no focused input field to type into");
                return false;
            }
            break;
        }
        case InputEvent::Kind::eWait: break;
    }
    engine::Log::Info("input: " + where + " played at (" + std::to_string(LoggedCoordinate(p.x)) + ", " + std::to_string(LoggedCoordinate(p.y)) + ")");
    return true;
}

// Several events may play in one call when they are due together. An event that Play cannot carry
// out is logged and passed over; only a wait that runs out stops the script.
void InputScript::Pump(engine::Engine& engine) {
    const double now = engine.GetClock().GetUnscaledTime();
    while (!m_bFailed && m_next < m_events.size()) {
        const InputEvent& e = m_events[m_next];
        // After a click at 1, "+0.5" is due at 1.5.
        const double due = e.bRelative ? m_base + e.time : e.time;
        if (now + 1e-9 < due) return;
        if (e.kind == InputEvent::Kind::eWait) {
            // The time-out counts from the first frame on which the wait is due, not from the
            // start of the run; -1 stands for a wait that has not begun.
            if (m_waitStarted < 0) m_waitStarted = now;
            if (!engine.GetScene().Find(e.path)) {
                if (now - m_waitStarted < e.timeout) return;
                engine::Log::Error("input: " + m_name + ":" + std::to_string(e.line) + ": " + e.path + " did not appear within " +
                                   std::to_string(e.timeout) + " s; the rest of the input is not played");
                m_bFailed = true;
                return;
            }
            m_waitStarted = -1;
            // After a wait, relative times count from the moment the object was found. An absolute
            // time that went by meanwhile is due at once.
            m_base = now;
            ++m_next;
            continue;
        }
        Play(e);
        // The base is the time planned and not the frame's time, so late frames do not add up over
        // a chain of relative events.
        m_base = due;
        ++m_next;
    }
}
