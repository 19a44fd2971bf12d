// Tests over the engines of a digest: each test runs once per engine, and
// one the processor lacks is skipped, saying so.
#pragma once
#include <gtest/gtest.h>

#include <string>

template <class Engine, bool (*available)(Engine)>
class ShaEngines : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (!available(this->GetParam())) {
      GTEST_SKIP() << "this processor has no SHA extensions (cpuid leaf 7 EBX bit 29 with SSSE3 and SSE4.1): "
                      "the SHA-NI path is not tested here";
    }
  }
};

// engine_name names each instance of a test after its engine.
template <class Engine>
std::string engine_name(const ::testing::TestParamInfo<Engine>& engine) {
  return engine.param == Engine::kShaNi ? "ShaNi" : "MbedTls";
}
