#include "InputScript.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "engine/Engine.h"
#include "engine/EventSystem.h"
#include "engine/InputField.h"
#include "engine/Log.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace {

bool Number(const std::string& s, double& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

bool InputScript::Load(const std::string& file, std::string& error) {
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
    auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(lineNo) + ": " + what;
        m_events.clear();
        return false;
    };
    while (std::getline(lines, raw)) {
        ++lineNo;
        if (auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
        std::istringstream words(raw);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        InputEvent e;
        e.line = lineNo;
        std::string t = w[0];
        if (!t.empty() && t[0] == '+') {
            e.bRelative = true;
            t.erase(0, 1);
        }
        if (!Number(t, e.time) || e.time < 0) return fail("expected a time in seconds, got \"" + w[0] + "\"");
        if (w.size() < 2) return fail("expected an action after the time");
        const std::string& a = w[1];
        // The point at w[i] (and w[i + 1]); returns the index after it, 0 when malformed.
        auto point = [&](size_t i) -> size_t {
            if (i < w.size() && w[i].size() > 1 && w[i][0] == '@') {
                e.path = w[i].substr(1);
                return i + 1;
            }
            double x, y;
            if (i + 1 < w.size() && Number(w[i], x) && Number(w[i + 1], y)) {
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
            if (!end) return fail(a + ": expected a point \"X Y\" or \"@PATH\"");
        } else if (a == "scroll") {
            e.kind = InputEvent::Kind::eScroll;
            end = point(2);
            double dx, dy;
            if (!end || end + 2 > w.size() || !Number(w[end], dx) || !Number(w[end + 1], dy))
                return fail("scroll: expected a point and \"DX DY\"");
            e.dx = float(dx);
            e.dy = float(dy);
            end += 2;
        } else if (a == "type") {
            e.kind = InputEvent::Kind::eType;
            for (size_t i = 2; i < w.size(); ++i) e.text += (i > 2 ? " " : "") + w[i];
            end = w.size();
        } else if (a == "wait") {
            e.kind = InputEvent::Kind::eWait;
            if (w.size() < 3 || w[2].size() < 2 || w[2][0] != '@') return fail("wait: expected \"@PATH\"");
            e.path = w[2].substr(1);
            end = 3;
            if (w.size() > 3) {
                if (!Number(w[3], e.timeout) || e.timeout <= 0) return fail("wait: the time-out must be a positive number");
                end = 4;
            }
        } else {
            return fail("unknown action \"" + a + "\" (down, up, move, click, scroll, type, wait)");
        }
        if (end != w.size()) return fail("unexpected \"" + w[end] + "\"");
        m_events.push_back(std::move(e));
    }
    return true;
}

void InputScript::Attach(engine::Engine& engine) {
    m_next = 0;
    m_base = 0;
    std::weak_ptr<InputScript*> self = m_self;
    engine.AddFramePump([self, &engine] {
        if (auto s = self.lock()) (*s)->Pump(engine);
    });
    engine.AddShutdownHook([self] {
        auto s = self.lock();
        if (!s) return;
        const InputScript& script = **s;
        if (script.Remaining() && !script.m_bFailed)
            engine::Log::Warning("input: " + std::to_string(script.Remaining()) + " event(s) of " + script.m_name + " not played");
    });
}

bool InputScript::Play(const InputEvent& e) {
    auto& events = engine::EventSystem::Current();
    engine::Vector2 p{e.x, e.y};
    const std::string where = m_name + ":" + std::to_string(e.line);
    if (!e.path.empty() && e.kind != InputEvent::Kind::eWait) {
        auto* o = engine::Engine::Current().GetScene().Find(e.path);
        if (!o) {
            engine::Log::Error("input: " + where + ": no active object at " + e.path);
            return false;
        }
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
    engine::Log::Info("input: " + where + " played at (" + std::to_string(int(p.x)) + ", " + std::to_string(int(p.y)) + ")");
    return true;
}

void InputScript::Pump(engine::Engine& engine) {
    const double now = engine.GetClock().GetUnscaledTime();
    while (!m_bFailed && m_next < m_events.size()) {
        const InputEvent& e = m_events[m_next];
        const double due = e.bRelative ? m_base + e.time : e.time;
        if (now + 1e-9 < due) return;
        if (e.kind == InputEvent::Kind::eWait) {
            if (m_waitStarted < 0) m_waitStarted = now;
            if (!engine.GetScene().Find(e.path)) {
                if (now - m_waitStarted < e.timeout) return;
                engine::Log::Error("input: " + m_name + ":" + std::to_string(e.line) + ": " + e.path + " did not appear within " +
                                   std::to_string(e.timeout) + " s; the rest of the input is not played");
                m_bFailed = true;
                return;
            }
            m_waitStarted = -1;
            m_base = now;
            ++m_next;
            continue;
        }
        Play(e);
        m_base = due;
        ++m_next;
    }
}
