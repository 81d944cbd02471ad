/*
 * Throws the caller's message as a std::runtime_error, so control never returns.
 */
#include "Core/Script/Math/MathCommon.h"

namespace yq::math {

void ThrowDivisionByZero(const char* message) { throw std::runtime_error(message); }

}  // namespace yq::math
