// Storage of the physics world's records: what a car-props element holds when the pool
// constructs it.

#include "kqPhys/KqPhysCarProps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

// The pool constructs every element of a new block in memory it does not clear first;
// the storage here is filled with a pattern so that a member the constructor leaves
// alone shows it.
struct PoisonedCarProps {
    alignas(_KqPhysCarProps) unsigned char storage[sizeof(_KqPhysCarProps)];
    _KqPhysCarProps* props = nullptr;

    PoisonedCarProps() {
        std::memset(storage, 0xAB, sizeof storage);
        // The pattern must reach the constructor (it may read the storage).
        asm volatile("" : : "r"(storage) : "memory");
        props = ::new (static_cast<void*>(storage)) _KqPhysCarProps;
    }
    ~PoisonedCarProps() { props->~_KqPhysCarProps(); }
};

TEST(PhysCarPropsStorage, ConstructionZeroesEveryWheelPastItsFirstFourWords) {
    PoisonedCarProps p;
    const _KqPhysCarProps& c = *p.props;
    for (int k = 0; k < _KqPhysCarProps::kWheels; ++k) {
        SCOPED_TRACE(k);
        const CarWheelRec& wr = c.wheels[k];
        // Words 0 to 3 (ordinal, tire material, the first two tire coefficients) stay
        // as allocated; every member after them starts at zero.
        EXPECT_EQ(wr.tireCoeffs[2], 0.0f);
        EXPECT_EQ(wr.tireValue, 0.0f);
        EXPECT_EQ(wr.rimRadius, 0.0f);
        EXPECT_EQ(wr.outerRadius, 0.0f);
        EXPECT_EQ(wr.tireLink, 0);
        EXPECT_EQ(wr.steerFlags, 0);
        EXPECT_EQ(wr.suspMax, 0.0f);
        EXPECT_EQ(wr.loadShare[3], 0.0f);
        EXPECT_EQ(wr.suspValueB, 0.0f);
        EXPECT_EQ(wr.wakeFlag, 0);
    }
    for (int k = 0; k < _KqPhysCarProps::kParts; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(c.parts[k].limitMin, 0.0f);
        EXPECT_EQ(c.parts[k].limitMax, 0.0f);
    }
}

} // namespace
