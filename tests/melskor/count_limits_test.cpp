// The count limits of the three models: one entry is driven to the limit, and the prediction
// after a few more decisions shows whether the pair was halved exactly when one count reached
// it (65,535 for the 16- and 32-bit counts, 255 for the 8-bit ones).

#include <gtest/gtest.h>

#include "melsdra/melsdra_model.hpp"
#include "melskor/melskor_model.hpp"
#include "melskorin/melskorin_model.hpp"

namespace {

// Codes runs of decisions in the entry of the first decision of a byte (or of a stretch).
template <class Model, class Rewind>
void feed(Model& model, Rewind rewind, int count, int y) {
  for (int i = 0; i < count; ++i) {
    rewind(model);
    model.update(y);
  }
  rewind(model);
}

template <class Model, class Rewind>
void expectHalvingAt65535(Model& model, Rewind rewind) {
  feed(model, rewind, 30000, 0);
  feed(model, rewind, 65534, 1);
  EXPECT_EQ(model.predict(), 2809u);  // (30000, 65534)
  feed(model, rewind, 1, 1);          // 65,535 ones: halved to (15000, 32767)
  feed(model, rewind, 2000, 0);
  EXPECT_EQ(model.predict(), 2696u);  // (17000, 32767); unhalved it would be 2752
}

TEST(CountLimits, MelskorHalvesAt65535) {
  melskor::Order2Model model;
  expectHalvingAt65535(model, [](melskor::Order2Model& m) { m.restartByte(); });
}

TEST(CountLimits, MelskorinHalvesAt65535) {
  melskorin::WideOrder2Model model;
  expectHalvingAt65535(model, [](melskorin::WideOrder2Model& m) { m.c0 = 1; });
}

TEST(CountLimits, MelsdraHalvesAt255) {
  melsdra::BitStateModel model;
  auto rewind = [](melsdra::BitStateModel& m) { m.restart(); };
  feed(model, rewind, 100, 0);
  feed(model, rewind, 254, 1);
  EXPECT_EQ(model.predict(), 2933u);  // (100, 254)
  feed(model, rewind, 1, 1);          // 255 ones: halved to (50, 127)
  feed(model, rewind, 20, 0);
  EXPECT_EQ(model.predict(), 2634u);  // (70, 127); unhalved it would be 2781
}

}  // namespace
