/*
 * Checks the slider's value rules, the button's click listeners and the reading of an image's size
 * from PNG bytes. The slider and button tests drive their components by direct calls on the
 * fixture's engine, with no frames run; the sprite test creates no engine and feeds in headers
 * built by PngHeader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/Button.h"
#include "engine/SceneObject.h"
#include "engine/Slider.h"
#include "engine/Sprite.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

// The first 33 bytes of a PNG file: signature and IHDR chunk (the CRC is not checked).
std::string PngHeader(uint32_t w, uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    // The lengths are given because the text holds zero bytes, at which a plain literal would end.
    // 0x0d is 13, the size of an IHDR body.
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    // Big-endian, highest byte first: 640 becomes 00 00 02 80.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += char((v >> s) & 0xff);
    b += std::string("\x08\x06\0\0\0", 5);
    b += std::string(4, '\0');
    return b;
}

class UiElementsTest : public kestrel::test::EngineFixture {};

}  // namespace

TEST_F(UiElementsTest, SliderClampsRoundsAndNotifiesOnlyOnChange) {
    auto o = SceneObject::Create("s");
    auto* s = o->AddComponent<Slider>();
    std::vector<float> seen;
    s->OnValueChanged().AddListener([&](float v) { seen.push_back(v); });

    struct Case { float min, max; bool whole; float set, expect; };
    // With the maximum below the minimum the minimum wins, so 5..2 set to 9 gives 5; NAN gives 0
    // here and is not stored.
    const Case cases[] = {
        {0, 1, false, 0.25f, 0.25f}, {0, 1, false, 2, 1}, {0, 1, false, -1, 0},
        {0, 10, true, 3.6f, 4},      {5, 2, false, 9, 5}, {0, 1, false, NAN, 0},
    };
    for (const auto& c : cases) {
        s->SetWholeNumbers(c.whole);
        s->SetMinValue(c.min);
        s->SetMaxValue(c.max);
        s->SetValue(c.set);
        EXPECT_FLOAT_EQ(s->GetValue(), c.expect) << c.min << ".." << c.max << " set " << c.set;
    }
    seen.clear();
    s->SetValue(s->GetValue());  // unchanged: no notification
    s->SetValueWithoutNotify(0.5f);
    EXPECT_TRUE(seen.empty());
    s->SetValue(0.75f);
    EXPECT_EQ(seen, std::vector<float>{0.75f});
    EXPECT_FLOAT_EQ(s->GetNormalizedValue(), 0.75f);
}

TEST_F(UiElementsTest, ButtonListenersAddRemoveAndRespectInteractable) {
    auto o = SceneObject::Create("b");
    auto* b = o->AddComponent<Button>();
    int a = 0, c = 0;
    auto idA = b->OnClick().AddListener([&] { ++a; });
    // A listener that removes itself while the click runs still lets the others run.
    int idSelf = 0;
    // idSelf is captured by reference because the id is known only after AddListener returns.
    idSelf = b->OnClick().AddListener([&] { ++c; b->OnClick().RemoveListener(idSelf); });
    EXPECT_TRUE(b->Click());
    EXPECT_TRUE(b->Click());
    EXPECT_EQ(a, 2);
    EXPECT_EQ(c, 1);
    EXPECT_TRUE(b->OnClick().RemoveListener(idA));
    EXPECT_FALSE(b->OnClick().RemoveListener(idA));
    b->Click();
    EXPECT_EQ(a, 2);

    b->OnClick().AddListener([&] { ++a; });
    b->interactable = false;
    EXPECT_FALSE(b->Click());
    b->interactable = true;
    o->SetActive(false);
    EXPECT_FALSE(b->Click());
    EXPECT_EQ(a, 2);
}

TEST(SpriteTest, SizeComesFromThePngHeader) {
    std::string err;
    auto s = Sprite::FromPng("bar", PngHeader(640, 48) + "rest of the file", &err);
    ASSERT_TRUE(s) << err;
    EXPECT_EQ(s->GetWidth(), 640);
    EXPECT_EQ(s->GetHeight(), 48);
    EXPECT_EQ(s->GetTexture()->GetWidth(), 640);
    EXPECT_EQ(std::string(s->AssetTypeName()), "Sprite");

    std::string bad = PngHeader(1, 1);
    // Byte 12 is the first of the chunk type, after 8 bytes of signature and 4 of length.
    bad[12] = 'X';  // first chunk is not IHDR
    // The 20-byte piece ends right after the width. A width of 0 and one of 0x80000000, too large
    // for a signed 32-bit int, are refused too.
    for (const std::string& bytes : {std::string(), PngHeader(1, 1).substr(0, 20), std::string("GIF89a") + std::string(40, 0),
                                     bad, PngHeader(0, 5), PngHeader(0x80000000u, 5)}) {
        err.clear();
        EXPECT_FALSE(Sprite::FromPng("x", bytes, &err));
        EXPECT_NE(err.find("not a PNG image"), std::string::npos);
    }
}
