/*
 * Sizes a matrix and factors it in place, then copies the two triangles out into L and U.
 * Elimination divides by each pivot but the last, so those must not be zero.
 */
#include "scene/CMatrix.h"

namespace kestrel::SplinePath {

void CMatrix::Init(int r, int c) {
    row = r < 1 ? 1 : r;
    col = c < 1 ? 1 : c;
    Data.assign(size_t(row) * size_t(col) + 1, 0.0f);
}

void CMatrix::SplitIntoLU(CMatrix& lM, CMatrix& uM) {
    const int n = row;
    for (int i = 0; i + 1 < n; ++i) {
        // Rows (2 1), (1 2) give multiplier 0.5 and second pivot 2 − 0.5 · 1 = 1.5.
        for (int j = i + 1; j < n; ++j) SetElement(j, i, GetElement(j, i) / GetElement(i, i));
        for (int j = i + 1; j < n; ++j)
            for (int k = i + 1; k < col; ++k) SetElement(j, k, GetElement(j, k) - GetElement(j, i) * GetElement(i, k));
    }
    lM.Init(row, col);
    uM.Init(row, col);
    for (int i = 0; i < row; ++i)
        for (int j = 0; j < col; ++j) {
            if (j < i) lM.SetElement(i, j, GetElement(i, j));
            else uM.SetElement(i, j, GetElement(i, j));
            if (j == i) lM.SetElement(i, j, 1);
        }
}

}  // namespace kestrel::SplinePath
