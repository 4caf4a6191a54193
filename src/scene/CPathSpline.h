#pragma once
#include <vector>

#include "engine/Vector3.h"
#include "scene/CMatrix.h"

namespace kestrel::SplinePath {

// A smooth planar path through control points: a natural cubic spline with uniform
// parameterisation, one cubic per segment over t in [0, 1], x and y independent. Segment i
// runs from point i to point i + 1; the last segment runs from the last point back to the
// origin. Single-precision arithmetic throughout.
class CPathSpline {
public:
    // Coefficient layout: four per segment, at 4·i + FA (t³), FB (t²), FC (t), FD (1).
    static constexpr int FA = 0, FB = 1, FC = 2, FD = 3, FNum = 4;

    std::vector<float> xDatas = std::vector<float>(1, 0.0f);  // ptCount + 1, the last is 0
    std::vector<float> yDatas = std::vector<float>(1, 0.0f);
    int ptCount = 0;
    std::vector<float> xFactors;  // FNum × (ptCount + 1)
    std::vector<float> yFactors;

    // Takes x and y of every point (z is ignored) and computes the path. A single point makes
    // no path: it is refused with an error log and the path is left empty (ptCount 0).
    void Restore(const std::vector<engine::Vector3>& posArray);
    // Computes the coefficients from xDatas / yDatas (with ptCount > 1).
    void Init();

    // Solves coeffMatrix · x = constMatrix by LU factorisation of the full matrix; returns the
    // n × 1 solution. coeffMatrix is overwritten by its factorisation.
    static CMatrix CalculateResult(CMatrix& coeffMatrix, const CMatrix& constMatrix);
    // The derivatives D of one coordinate at the points (n + 1 values, the last 0), by the
    // tridiagonal (Thomas) elimination of the same system; the same arithmetic as
    // CalculateResult on it, without the n² matrix.
    static std::vector<float> SolveDerivatives(const std::vector<float>& p, int n);
    // The same through the dense CMatrix system, for comparison.
    static std::vector<float> SolveDerivativesDense(const std::vector<float>& p, int n);

    // Position, derivative by t, and heading (atan2(dy/dt, dx/dt)) on segment index at t =
    // detial (not clamped: outside [0, 1] the cubic extrapolates). An index outside
    // 0 .. ptCount − 1 raises a ShellError.
    engine::Vector2 GetPosAt(int index, float detial) const;
    engine::Vector2 GetSpeedAt(int index, float detial) const;
    float GetAngleAt(int index, float detial) const;

private:
    bool HasSegment(int index) const;
    static void Factors(const std::vector<float>& p, int n, const std::vector<float>& d, std::vector<float>& out);
};

}  // namespace kestrel::SplinePath
