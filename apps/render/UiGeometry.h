#pragma once
#include <memory>
#include <vector>

#include "engine/Vector3.h"

namespace engine {
class Graphic;
class Texture2D;
}  // namespace engine

namespace render {

// The triangles of one UI graphic as the engine gives them: points in screen pixels (origin
// bottom left), colours, texture coordinates (0..1, origin bottom left) and the texture.
struct UiMesh {
    struct Vertex {
        engine::Vector2 position;
        engine::Color color;
        engine::Vector2 uv;
    };
    std::shared_ptr<engine::Texture2D> texture;
    std::vector<Vertex> vertices;
    std::vector<int> indices;

    void Clear() {
        texture.reset();
        vertices.clear();
        indices.clear();
    }
};

// Reads the graphic's current geometry into mesh (cleared first); false when it draws nothing.
// The one place that knows how the engine keeps UI geometry.
bool ReadGraphicMesh(const engine::Graphic& graphic, UiMesh& mesh);

}  // namespace render
