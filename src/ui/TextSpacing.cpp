/*
 * Shifts the characters of a Text sideways after its mesh is built. ModifyMesh copies the mesh
 * into a stream of six vertices per character, lets SplitLines map the drawn text's lines to
 * ranges of that stream, and writes the moved vertices back to the mesh, which has four per
 * character.
 */
#include "ui/TextSpacing.h"

#include "engine/Font.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Text.h"

namespace kestrel {

std::vector<TextSpacing::Line> TextSpacing::SplitLines(const std::u32string& text) {
    std::vector<Line> lines;
    size_t begin = 0;
    for (;;) {
        const size_t nl = text.find(U'\n', begin);
        const bool bLast = nl == std::u32string::npos;
        // For "ab\nc" the first line counts 3 characters and takes vertices 0 to 17, the second
        // takes 18 to 23. An empty last line gets an end one below its start, so loops over it do
        // nothing.
        const int chars = int((bLast ? text.size() : nl) - begin) + (bLast ? 0 : 1);
        Line l;
        l._startVertexIndex = lines.empty() ? 0 : lines.back()._endVertexIndex + 1;
        l._vertexCount = chars * 6;
        l._endVertexIndex = l._startVertexIndex + l._vertexCount - 1;
        lines.push_back(l);
        if (bLast) break;
        begin = nl + 1;
    }
    return lines;
}

void TextSpacing::ModifyMesh(engine::UiMesh& mesh) {
    if (!IsActiveAndEnabled() || mesh.VertexCount() == 0) return;
    auto* text = GetSceneObject().GetComponent<engine::Text>();
    if (!text) {
        engine::Log::Error("Missing Text component");
        return;
    }
    mesh.GetVertexStream(m_stream);
    const std::u32string chars = engine::DecodeUtf8(text->GetDrawnText());
    const std::vector<Line> lines = SplitLines(chars);
    size_t lineBegin = 0;
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& line = lines[li];
        // n: the line's own characters (its newline is not one of them).
        const size_t nl = chars.find(U'\n', lineBegin);
        const int n = int((nl == std::u32string::npos ? chars.size() : nl) - lineBegin);
        lineBegin = nl == std::u32string::npos ? chars.size() : nl + 1;
        // With three characters, centre alignment and a spacing of 2, a is 1 and the characters
        // move by -2, 0 and 2.
        const float a = _align == 0 ? 0.0f : _align == 1 ? float(n - 1) : float(n - 1) * 0.5f;
        for (int k = line._startVertexIndex; k <= line._endVertexIndex; ++k) {
            // The text may call for more vertices than the stream holds; those are skipped.
            if (k < 0 || k >= int(m_stream.size())) continue;
            const int j = (k - line._startVertexIndex) / 6;
            engine::UiVertex v = m_stream[size_t(k)];
            v.position.x += (float(j) - a) * _textSpacing;
            m_stream[size_t(k)] = v;
            // Stream vertices 0, 1, 2 and 4 of a character are its quad's vertices 0, 1, 2 and
            // 3; 3 and 5 repeat 2 and 0.
            const int r = k % 6, q = k / 6;
            // Stream vertex 10 has r = 4 and q = 1, so it becomes mesh vertex 7, the last corner
            // of the second quad.
            if (r <= 2) mesh.SetVertex(r + q * 4, v);
            else if (r == 4) mesh.SetVertex(q * 4 + 3, v);
        }
    }
}

}  // namespace kestrel
