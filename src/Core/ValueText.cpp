/*
 * Writes matrices, vectors and colours to a stream as text, and from there into strings. A vector
 * is one bracketed row, and a matrix is several rows sent through the same row writer. Those
 * operators only supply the address of the first component and the dimensions, so they depend on
 * the components lying next to each other in memory. The string template passes a value through
 * its operator into a local stream and is instantiated here for a fixed set of types.
 */
#include "Core/ValueText.h"

#include <ostream>
#include <sstream>

namespace yq {

namespace {

// "[a, b, ...]" from n consecutive components.
template <class T>
std::ostream& WriteRow(std::ostream& os, const T* e, int n) {
    os << '[';
    for (int i = 0; i < n; ++i) {
        // The separator goes before every element except the first, so three components give "[a,
        // b, c]" with no trailing comma.
        if (i) os << ", ";
        os << e[i];
    }
    return os << ']';
}

template <class M, int Rows, int Cols>
std::ostream& WriteMatrix(std::ostream& os, const M& m) {
    const auto* e = &m.x.x; // rows are stored one after another
    // Row r starts at component r * Cols: in a 3x4 matrix row 2 covers components 8 to 11. The
    // last row gets its line feed too.
    for (int r = 0; r < Rows; ++r) WriteRow(os, e + r * Cols, Cols) << '\n';
    return os;
}

} // namespace

// Rows and Cols are given by hand and must match what the type stores; larger numbers would read
// past the matrix.
std::ostream& operator<<(std::ostream& os, const TMatrix3<float>& m) { return WriteMatrix<TMatrix3<float>, 3, 3>(os, m); }
std::ostream& operator<<(std::ostream& os, const TMatrix3<double>& m) { return WriteMatrix<TMatrix3<double>, 3, 3>(os, m); }
std::ostream& operator<<(std::ostream& os, const TMatrix3x4<float>& m) { return WriteMatrix<TMatrix3x4<float>, 3, 4>(os, m); }
std::ostream& operator<<(std::ostream& os, const TMatrix3x4<double>& m) { return WriteMatrix<TMatrix3x4<double>, 3, 4>(os, m); }
std::ostream& operator<<(std::ostream& os, const TMatrix4<float>& m) { return WriteMatrix<TMatrix4<float>, 4, 4>(os, m); }
std::ostream& operator<<(std::ostream& os, const TMatrix4<double>& m) { return WriteMatrix<TMatrix4<double>, 4, 4>(os, m); }

// The count must equal the number of components in the vector, since the row writer walks on from
// x without any check.
std::ostream& operator<<(std::ostream& os, const TVector2<uint32_t>& v) { return WriteRow(os, &v.x, 2); }
std::ostream& operator<<(std::ostream& os, const TVector2<double>& v) { return WriteRow(os, &v.x, 2); }
std::ostream& operator<<(std::ostream& os, const TVector2<bool>& v) { return WriteRow(os, &v.x, 2); }

std::ostream& operator<<(std::ostream& os, const TVector3<int32_t>& v) { return WriteRow(os, &v.x, 3); }
std::ostream& operator<<(std::ostream& os, const TVector3<uint32_t>& v) { return WriteRow(os, &v.x, 3); }
std::ostream& operator<<(std::ostream& os, const TVector3<double>& v) { return WriteRow(os, &v.x, 3); }
std::ostream& operator<<(std::ostream& os, const TVector3<bool>& v) { return WriteRow(os, &v.x, 3); }

std::ostream& operator<<(std::ostream& os, const TVector4<int32_t>& v) { return WriteRow(os, &v.x, 4); }
std::ostream& operator<<(std::ostream& os, const TVector4<uint32_t>& v) { return WriteRow(os, &v.x, 4); }
std::ostream& operator<<(std::ostream& os, const TVector4<double>& v) { return WriteRow(os, &v.x, 4); }
std::ostream& operator<<(std::ostream& os, const TVector4<bool>& v) { return WriteRow(os, &v.x, 4); }

std::ostream& operator<<(std::ostream& os, const ColorHSL& c) {
    return os << "ColorHSL(" << c.h << ", " << c.s << ", " << c.l << ')';
}

std::ostream& operator<<(std::ostream& os, const Colori& c) {
    // Widened so that the channels print as numbers, not as characters.
    return os << "Color(" << unsigned(c.r) << ", " << unsigned(c.g) << ", " << unsigned(c.b) << ", "
              << unsigned(c.a) << ')';
}

// The body is visible only in this source file, so other sources can link only against the
// instantiations listed below.
template <class T>
std::string StreamText(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// A further type needs both an operator above and a line in this list; without the line its
// callers fail at link time.
template std::string StreamText(const TMatrix3<float>&);
template std::string StreamText(const TMatrix3<double>&);
template std::string StreamText(const TMatrix3x4<float>&);
template std::string StreamText(const TMatrix3x4<double>&);
template std::string StreamText(const TMatrix4<float>&);
template std::string StreamText(const TMatrix4<double>&);
template std::string StreamText(const TVector2<uint32_t>&);
template std::string StreamText(const TVector2<double>&);
template std::string StreamText(const TVector2<bool>&);
template std::string StreamText(const TVector3<int32_t>&);
template std::string StreamText(const TVector3<uint32_t>&);
template std::string StreamText(const TVector3<double>&);
template std::string StreamText(const TVector3<bool>&);
template std::string StreamText(const TVector4<int32_t>&);
template std::string StreamText(const TVector4<uint32_t>&);
template std::string StreamText(const TVector4<double>&);
template std::string StreamText(const TVector4<bool>&);
template std::string StreamText(const ColorHSL&);
template std::string StreamText(const Colori&);

} // namespace yq
