#pragma once

#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <vector>

namespace corvane::test {

//! The values of `a` in row order, as floats.
inline std::vector<float> host(const mlx::core::array& a)
{
    auto c = mlx::core::contiguous(a);
    mlx::core::eval(c);
    return std::vector<float>(c.data<float>(), c.data<float>() + c.size());
}

//! Puts the kernels back on this machine's best path and their default thread count.
inline void restoreKernelDefaults()
{
    kernels::forcePath(kernels::bestPath());
    kernels::setKernelThreads(0);
}

//! A kernel test with repeatable random draws that leaves the kernels as it found them.
template <unsigned Seed>
class SeededKernelTest : public ::testing::Test {
protected:
    void SetUp() override { mlx::core::random::seed(Seed); }
    void TearDown() override { restoreKernelDefaults(); }
};

//! A kernel test run once on each path it is given.
class KernelPathTest : public ::testing::TestWithParam<kernels::KernelPath> {
protected:
    void SetUp() override { kernels::forcePath(GetParam()); }
    void TearDown() override { restoreKernelDefaults(); }
};

} // namespace corvane::test
