#pragma once
#include <vector>

#include "engine/MeshEffect.h"

namespace kestrel {

// Widens the spacing between the characters of the UI text on its object: each character of a
// line moves by (j - a) x _textSpacing along x, j its index in the line and a the alignment
// shift (0 for left, n - 1 for right, (n - 1) / 2 for centre, n the line's character count),
// so the first, last or middle character of every line stays in place.
class TextSpacing : public engine::MeshEffect {
    KESTREL_COMPONENT(TextSpacing, engine::MeshEffect)
public:
    float _textSpacing = 1;
    int _align = 0;  // 0 left, 1 right, 2 or more centre

    // One line of the text in the 6-vertices-per-character stream.
    struct Line {
        int _startVertexIndex = 0;
        int _endVertexIndex = 0;  // start + 6 x characters - 1
        int _vertexCount = 0;     // 6 x characters
    };
    // The lines of a text: the first starts at vertex 0; every line but the last counts its
    // newline as one more character; each starts one vertex after the previous one's end.
    static std::vector<Line> SplitLines(const std::u32string& text);

    void ModifyMesh(engine::UiMesh& mesh) override;
    bool ParametersChanged() const override { return m_applied != std::pair{_textSpacing, _align}; }
    void RememberParameters() override { m_applied = {_textSpacing, _align}; }

private:
    std::pair<float, int> m_applied{1, 0};
    std::vector<engine::UiVertex> m_stream;
};

}  // namespace kestrel
