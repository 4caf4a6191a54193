/*
 * Checks a smooth cubic path through points in the x-y plane. Restore turns the points into four
 * coefficients per segment and coordinate, and the queries take a segment index and a t from 0 to
 * 1 to give position, speed or heading. A path of two or more points has as many segments as
 * points, because the last one runs back to the origin. The later tests compare two ways of
 * solving for the derivatives at the points and check the matrix type behind the dense one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "boot/ShellError.h"
#include "scene/CPathSpline.h"

using kestrel::ShellError;
using kestrel::SplinePath::CMatrix;
using kestrel::SplinePath::CPathSpline;
using engine::Vector3;

namespace {

CPathSpline PathOf(std::vector<Vector3> pts) {
    CPathSpline p;
    p.Restore(pts);
    return p;
}

// Second derivative of one coordinate's cubic at t: 6·FA·t + 2·FB.
float Second(const std::vector<float>& f, int seg, float t) { return 6 * f[size_t(4 * seg)] * t + 2 * f[size_t(4 * seg + 1)]; }

// Gives the message of a ShellError, or an empty string if nothing was thrown. Exceptions of other
// types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ShellError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(CPathSplineTest, TwoPointsMakeAStraightLine) {
    // The z of 5 must have no effect: y and the heading stay 0. The x values are stored with one
    // extra 0 behind them, the origin the last segment returns to.
    CPathSpline p = PathOf({{0, 0, 0}, {3, 0, 5}});
    EXPECT_EQ(p.ptCount, 2);
    ASSERT_EQ(p.xDatas, (std::vector<float>{0, 3, 0}));
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        EXPECT_FLOAT_EQ(p.GetPosAt(0, t).x, 3 * t);
        EXPECT_FLOAT_EQ(p.GetPosAt(0, t).y, 0);
        EXPECT_EQ(p.GetSpeedAt(0, t), (engine::Vector2{3, 0}));
        EXPECT_EQ(p.GetAngleAt(0, t), 0);
    }
}

TEST(CPathSplineTest, ThreePointsAreSmoothAndNaturalAtTheEnds) {
    CPathSpline p = PathOf({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
    EXPECT_EQ(p.GetPosAt(0, 1), (engine::Vector2{1, 1}));
    EXPECT_EQ(p.GetPosAt(1, 0), (engine::Vector2{1, 1}));
    EXPECT_NEAR(p.GetAngleAt(1, 0), 0, 1e-6);  // horizontal at the top
    // First and second derivatives continuous at the inner point, second derivative 0 at the ends.
    EXPECT_NEAR(p.GetSpeedAt(0, 1).x, p.GetSpeedAt(1, 0).x, 1e-5);
    EXPECT_NEAR(p.GetSpeedAt(0, 1).y, p.GetSpeedAt(1, 0).y, 1e-5);
    // Worked for y = 0, 1, 0: the derivatives at the points are 1.5, 0 and -1.5. Segment 0 then
    // has the factors -0.5 and 0, segment 1 has 0.5 and -1.5. The second derivative runs from 0 to
    // -3 on the first and from -3 back to 0 on the second.
    for (auto* f : {&p.xFactors, &p.yFactors}) {
        EXPECT_NEAR(Second(*f, 0, 1), Second(*f, 1, 0), 1e-5);
        EXPECT_NEAR(Second(*f, 0, 0), 0, 1e-5);
        EXPECT_NEAR(Second(*f, 1, 1), 0, 1e-5);
    }
    // The heading at the ends: up-right leaving point 0, down-right arriving at point 2.
    EXPECT_NEAR(p.GetAngleAt(0, 0), std::atan2(1.5f, 1.0f), 1e-5);
    EXPECT_NEAR(p.GetAngleAt(1, 1), -std::atan2(1.5f, 1.0f), 1e-5);
    // The last segment returns to the origin, arriving at rest.
    EXPECT_NEAR(p.GetPosAt(2, 1).x, 0, 1e-5);
    EXPECT_NEAR(p.GetPosAt(2, 1).y, 0, 1e-5);
    // The derivative at the closing origin is fixed at 0, which is why the path comes to rest
    // there.
    EXPECT_NEAR(p.GetSpeedAt(2, 1).x, 0, 1e-5);
    EXPECT_NEAR(p.GetSpeedAt(2, 1).y, 0, 1e-5);
}

TEST(CPathSplineTest, IndexErrorsAndPathsWithoutSegments) {
    // Four points give the segments 0 to 3, so 4 is the first index past the end.
    CPathSpline p = PathOf({{0, 0, 0}, {1, 2, 0}, {4, 1, 0}, {5, 5, 0}});
    EXPECT_NEAR(p.GetPosAt(3, 1).x, 0, 1e-4);
    EXPECT_NEAR(p.GetPosAt(3, 1).y, 0, 1e-4);
    for (int bad : {-1, 4}) {
        EXPECT_EQ(ErrorOf([&] { p.GetPosAt(bad, 0.5f); }), "CP_PathSpline GetPosAt索引错误1");
        EXPECT_EQ(ErrorOf([&] { p.GetSpeedAt(bad, 0.5f); }), "GetSpeedAt索引错误1");
        EXPECT_EQ(ErrorOf([&] { p.GetAngleAt(bad, 0.5f); }), "CP_PathSpline索引错误2");
    }
    // No points, one point (refused: its system has no room for the end condition), and a
    // count raised by hand beyond the computed coefficients: every query is an index error.
    CPathSpline empty = PathOf({});
    CPathSpline single = PathOf({{2, 3, 0}});
    CPathSpline raised = PathOf({{0, 0, 0}, {1, 1, 0}});
    // Index 40 now passes a check against the count, so the query also has to look at how many
    // coefficients exist.
    raised.ptCount = 50;
    for (auto* q : {&empty, &single}) {
        EXPECT_EQ(q->ptCount, 0);
        EXPECT_EQ(ErrorOf([&] { q->GetPosAt(0, 0); }), "CP_PathSpline GetPosAt索引错误1");
    }
    EXPECT_EQ(ErrorOf([&] { raised.GetSpeedAt(40, 0); }), "GetSpeedAt索引错误1");
    // Segment 1 is the way back to the origin and was computed with the path, so it stays usable.
    EXPECT_NO_THROW(raised.GetPosAt(1, 0.5f));
}

TEST(CPathSplineTest, TridiagonalAndDenseSolutionsAgree) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> coord(-50, 50);
    for (int n : {2, 3, 4, 7, 16, 40}) {
        for (int round = 0; round < 20; ++round) {
            // The solvers take n points followed by the origin, hence n + 1 values with the last
            // one left at 0.
            std::vector<float> p(size_t(n) + 1, 0.0f);
            for (int i = 0; i < n; ++i) p[size_t(i)] = coord(rng);
            const auto thomas = CPathSpline::SolveDerivatives(p, n);
            const auto dense = CPathSpline::SolveDerivativesDense(p, n);
            ASSERT_EQ(thomas.size(), size_t(n) + 1);
            ASSERT_EQ(dense.size(), size_t(n) + 1);
            // Floats near 50 are about 4e-6 apart, so 1e-9 asks for far closer agreement than the
            // coordinates themselves can express.
            for (int i = 0; i <= n; ++i) ASSERT_NEAR(thomas[size_t(i)], dense[size_t(i)], 1e-9) << "n=" << n << " i=" << i;
            EXPECT_EQ(thomas[size_t(n)], 0);
        }
    }
}

TEST(CPathSplineTest, DenseLuFactorisation) {
    // A = L·U for a small matrix without pivoting, and the solve of a known system.
    CMatrix a(3, 3);
    // The pivots come out as 4, -1.5 and about 6.33. None is 0, so the elimination works without
    // swapping rows.
    const float v[3][3] = {{4, 3, 0}, {6, 3, 1}, {0, 2, 5}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.SetElement(i, j, v[i][j]);
    // The split runs on a copy, so `a` still holds the system for the solve further down.
    CMatrix copy = a, l, u;
    copy.SplitIntoLU(l, u);
    // Storage is one element larger than 3 · 3. The last check of this test expects that spare
    // element to be 0 in a result.
    EXPECT_EQ(a.Data.size(), 10u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float s = 0;
            // Multiplying the factors back has to give the matrix again. Which of the two carries
            // ones on its diagonal is not checked.
            for (int k = 0; k < 3; ++k) s += l.GetElement(i, k) * u.GetElement(k, j);
            EXPECT_NEAR(s, v[i][j], 1e-5) << i << "," << j;
            if (j > i) {
                EXPECT_EQ(l.GetElement(i, j), 0);
            }
            if (j < i) {
                EXPECT_EQ(u.GetElement(i, j), 0);
            }
        }
    CMatrix b(3, 1);
    b.SetElement(0, 0, 10);  // x = (1, 2, 3)
    b.SetElement(1, 0, 15);
    b.SetElement(2, 0, 19);
    CMatrix x = CPathSpline::CalculateResult(a, b);
    EXPECT_NEAR(x.GetElement(0, 0), 1, 1e-5);
    EXPECT_NEAR(x.GetElement(1, 0), 2, 1e-5);
    EXPECT_NEAR(x.GetElement(2, 0), 3, 1e-5);
    EXPECT_EQ(x.Data.back(), 0);
}
