/*
 * Turns control points into cubic coefficients and evaluates them. Restore splits the points into
 * xDatas and yDatas and calls Init, which solves for the derivatives of each coordinate and has
 * Factors combine them with the points. The getters work from the stored coefficients, so after a
 * direct change to xDatas or yDatas, Init must run again before the path follows it.
 */
#include "scene/CPathSpline.h"

#include <cmath>

#include "boot/ShellError.h"
#include "engine/Log.h"

namespace kestrel::SplinePath {

void CPathSpline::Restore(const std::vector<engine::Vector3>& posArray) {
    int n = int(posArray.size());
    if (n == 1) {
        // The system of one point has no second row to hold its end condition.
        engine::Log::Error("CP_PathSpline Restore: a path needs at least 2 points, got 1");
        n = 0;
    }
    ptCount = n;
    xDatas.assign(size_t(n) + 1, 0.0f);
    yDatas.assign(size_t(n) + 1, 0.0f);
    for (int i = 0; i < n; ++i) {
        xDatas[size_t(i)] = posArray[size_t(i)].x;
        yDatas[size_t(i)] = posArray[size_t(i)].y;
    }
    // Cleared here as well as in Init, because Init returns early for an empty path and the
    // coefficients of the previous one must not remain.
    xFactors.assign(size_t(FNum) * (size_t(n) + 1), 0.0f);
    yFactors.assign(size_t(FNum) * (size_t(n) + 1), 0.0f);
    Init();
}

void CPathSpline::Init() {
    const int n = ptCount;
    if (n < 2 || xDatas.size() < size_t(n) + 1 || yDatas.size() < size_t(n) + 1) return;
    xFactors.assign(size_t(FNum) * (size_t(n) + 1), 0.0f);
    yFactors.assign(size_t(FNum) * (size_t(n) + 1), 0.0f);
    Factors(xDatas, n, SolveDerivatives(xDatas, n), xFactors);
    Factors(yDatas, n, SolveDerivatives(yDatas, n), yFactors);
}

void CPathSpline::Factors(const std::vector<float>& p, int n, const std::vector<float>& d, std::vector<float>& out) {
    // p[n] and d[n] are the trailing zeros: the last segment ends at the origin, at rest.
    for (int i = 0; i < n; ++i) {
        float* f = &out[size_t(FNum * i)];
        // These four make the cubic start at p[i] with slope d[i] and end at p[i + 1] with slope
        // d[i + 1]. From 0 to 1 with both slopes 1, FA and FB come out 0 and FC is 1: a straight
        // line.
        f[FA] = 2 * p[size_t(i)] - 2 * p[size_t(i) + 1] + d[size_t(i)] + d[size_t(i) + 1];
        f[FB] = 3 * p[size_t(i) + 1] - 3 * p[size_t(i)] - 2 * d[size_t(i)] - d[size_t(i) + 1];
        f[FC] = d[size_t(i)];
        f[FD] = p[size_t(i)];
    }
}

namespace {
// Right side of row r: three times the difference of the neighbouring points, one-sided in the
// first and last rows. p[n] is not read when n is at least 2, so the trailing zero does not affect
// the derivatives. Points 0, 1, 4 give 3, 12, 9.
float RightSide(const std::vector<float>& p, int n, int r) {
    if (r == 0) return 3 * (p[1] - p[0]);
    if (r == n - 1) return 3 * (p[size_t(n) - 1] - p[size_t(n) - 2]);
    return 3 * (p[size_t(r) + 1] - p[size_t(r) - 1]);
}
}  // namespace

std::vector<float> CPathSpline::SolveDerivatives(const std::vector<float>& p, int n) {
    // Rows: (2 1), (1 4 1) ..., (1 2). Elimination keeps the three diagonals: sub[i] becomes the
    // multiplier, diag[i] the pivot; super stays as it is.
    std::vector<float> sub(size_t(n), 1.0f), diag(size_t(n), 4.0f), super(size_t(n), 1.0f);
    std::vector<float> c(size_t(n), 0.0f), x(size_t(n) + 1, 0.0f);
    diag[0] = 2;
    diag[size_t(n) - 1] = 2;
    super[size_t(n) - 1] = 0;
    // Each diagonal entry outweighs the rest of its row, so the pivots stay positive and no row
    // exchange is needed. Three points give pivots 2, 3.5 and about 1.71.
    for (int i = 0; i + 1 < n; ++i) {
        sub[size_t(i) + 1] = sub[size_t(i) + 1] / diag[size_t(i)];
        diag[size_t(i) + 1] = diag[size_t(i) + 1] - sub[size_t(i) + 1] * super[size_t(i)];
    }
    // Forward substitution through L, whose diagonal is 1, so nothing is divided here: 3, 12, 9
    // become 3, 10.5, 6.
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        if (i > 0) sum += sub[size_t(i)] * c[size_t(i) - 1];
        c[size_t(i)] = RightSide(p, n, i) - sum;
    }
    // Back substitution runs from the last row up, as each value needs the one after it: 3, 10.5,
    // 6 give 3.5, then 2, then 0.5.
    for (int j = n - 1; j >= 0; --j) {
        float sum = 0;
        if (j + 1 < n) sum += super[size_t(j)] * x[size_t(j) + 1];
        x[size_t(j)] = (c[size_t(j)] - sum) / diag[size_t(j)];
    }
    return x;
}

std::vector<float> CPathSpline::SolveDerivativesDense(const std::vector<float>& p, int n) {
    // Needs n of at least 2, since the end rows have two entries each. With n = 2 the loop does
    // not run and the rows are (2 1), (1 2).
    CMatrix m(n, n), b(n, 1);
    for (int r = 1; r + 1 < n; ++r) {
        m.SetElement(r, r - 1, 1);
        m.SetElement(r, r, 4);
        m.SetElement(r, r + 1, 1);
    }
    m.SetElement(0, 0, 2);
    m.SetElement(0, 1, 1);
    m.SetElement(n - 1, n - 2, 1);
    m.SetElement(n - 1, n - 1, 2);
    for (int r = 0; r < n; ++r) b.SetElement(r, 0, RightSide(p, n, r));
    CMatrix d = CalculateResult(m, b);
    return d.Data;  // n values and the trailing 0
}

CMatrix CPathSpline::CalculateResult(CMatrix& coeffMatrix, const CMatrix& constMatrix) {
    const int n = coeffMatrix.row;
    CMatrix l, u;
    coeffMatrix.SplitIntoLU(l, u);
    std::vector<float> c(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (int j = 0; j < i; ++j) sum += l.GetElement(i, j) * c[size_t(j)];
        c[size_t(i)] = constMatrix.GetElement(i, 0) - sum;
    }
    CMatrix x(n, 1);
    for (int j = n - 1; j >= 0; --j) {
        float sum = 0;
        for (int k = j + 1; k < n; ++k) sum += u.GetElement(j, k) * x.GetElement(k, 0);
        // U carries the pivots, so this is the only division in the two substitutions; a zero
        // pivot would make the result infinite or NaN.
        x.SetElement(j, 0, (c[size_t(j)] - sum) / u.GetElement(j, j));
    }
    return x;
}

bool CPathSpline::HasSegment(int index) const {
    // The fields are writable from scripts: a count the coefficients do not cover has no segment.
    return index >= 0 && index < ptCount && size_t(FNum) * (size_t(index) + 1) <= xFactors.size() &&
           size_t(FNum) * (size_t(index) + 1) <= yFactors.size();
}

engine::Vector2 CPathSpline::GetPosAt(int index, float t) const {
    if (!HasSegment(index)) throw ShellError("CP_PathSpline GetPosAt索引错误1");
    const float* x = &xFactors[size_t(FNum * index)];
    const float* y = &yFactors[size_t(FNum * index)];
    return {x[FA] * t * t * t + x[FB] * t * t + x[FC] * t + x[FD], y[FA] * t * t * t + y[FB] * t * t + y[FC] * t + y[FD]};
}

engine::Vector2 CPathSpline::GetSpeedAt(int index, float t) const {
    if (!HasSegment(index)) throw ShellError("GetSpeedAt索引错误1");
    const float* x = &xFactors[size_t(FNum * index)];
    const float* y = &yFactors[size_t(FNum * index)];
    return {3 * x[FA] * t * t + 2 * x[FB] * t + x[FC], 3 * y[FA] * t * t + 2 * y[FB] * t + y[FC]};
}

float CPathSpline::GetAngleAt(int index, float t) const {
    if (!HasSegment(index)) throw ShellError("CP_PathSpline索引错误2");
    const engine::Vector2 v = GetSpeedAt(index, t);
    // The angle is in radians and covers the full circle: speed (−1, 1) gives 3π/4.
    return std::atan2(v.y, v.x);
}

}  // namespace kestrel::SplinePath
