#pragma once
#include <string>

#include "engine/Graphic.h"

namespace engine {

enum class TextAnchor { eUpperLeft, eUpperCenter, eUpperRight, eMiddleLeft, eMiddleCenter, eMiddleRight,
                        eLowerLeft, eLowerCenter, eLowerRight };

// A UI text as plain data: the string, font, size, colour and alignment.
class Text : public Graphic {
    KESTREL_COMPONENT(Text, Graphic)
public:
    const std::string& GetText() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

    std::string font;  // font name; empty for the default font
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::eUpperLeft;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    std::string m_text;
};

}  // namespace engine
