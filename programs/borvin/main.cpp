// borvin: a growing tree over the last 128 coded bits predicts each bit; bit coder, plain
// progress marks, no header.

#include "programs/borvin/history_tree.hpp"
#include "programs/druna/history_frame.hpp"

namespace {

constexpr char kUsage[] =
    "To compress:   melsk c input output\n"
    "To decompress: melsk d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return druna::runHistoryProgram<borvin::HistoryTree>(argc, argv, "borvin", kUsage);
}
