#include "engine/Text.h"

#include <array>

namespace engine {

namespace {
constexpr std::array<std::pair<const char*, TextAnchor>, 9> kAnchors{{
    {"UpperLeft", TextAnchor::eUpperLeft},
    {"UpperCenter", TextAnchor::eUpperCenter},
    {"UpperRight", TextAnchor::eUpperRight},
    {"MiddleLeft", TextAnchor::eMiddleLeft},
    {"MiddleCenter", TextAnchor::eMiddleCenter},
    {"MiddleRight", TextAnchor::eMiddleRight},
    {"LowerLeft", TextAnchor::eLowerLeft},
    {"LowerCenter", TextAnchor::eLowerCenter},
    {"LowerRight", TextAnchor::eLowerRight},
}};
}  // namespace

void Text::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    if (auto* s = dynamic_cast<const Text*>(&source)) {
        m_text = s->m_text;
        font = s->font;
        fontSize = s->fontSize;
        alignment = s->alignment;
    }
}

void Text::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.Read("text", m_text);
    in.Read("font", font);
    if (in.Read("fontSize", fontSize) && fontSize < 0) {
        in.AddError("property \"fontSize\": must not be negative");
        fontSize = 14;
    }
    in.ReadEnum<TextAnchor>("alignment", alignment, kAnchors);
}

void Text::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    out.Write("text", m_text);
    out.Write("font", font);
    out.Write("fontSize", fontSize);
    out.WriteEnum<TextAnchor>("alignment", alignment, kAnchors);
}

}  // namespace engine
