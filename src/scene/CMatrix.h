#pragma once
#include <cstddef>
#include <vector>

namespace kestrel::SplinePath {

// A small dense matrix of floats, row-major, element (i, j) at j + i·col. Data holds one more
// element than row × col, always 0, read as the element after the last one.
class CMatrix {
public:
    int row = 1;
    int col = 1;
    std::vector<float> Data = std::vector<float>(2, 0.0f);

    CMatrix() = default;
    CMatrix(int r, int c) { Init(r, c); }

    // Sets the size and zero-fills. Sizes below 1 count as 1.
    void Init(int r, int c);
    float GetElement(int i, int j) const { return Data[size_t(j + i * col)]; }
    void SetElement(int i, int j, float data) { Data[size_t(j + i * col)] = data; }
    int GetNumOfColumn() const { return col; }

    // LU factorisation without pivoting (Doolittle): this matrix is overwritten with the
    // multipliers below the diagonal and U on and above it; lM receives L (unit diagonal) and
    // uM receives U, both of this size.
    void SplitIntoLU(CMatrix& lM, CMatrix& uM);
};

}  // namespace kestrel::SplinePath
