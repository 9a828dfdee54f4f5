// Names a parameterised case after its row's label.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct ByLabel {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return info.param.label;
    }
};
