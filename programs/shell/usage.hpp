#pragma once
// Usage texts that several fronts print word for word: the melsk text of melskor, melskorin,
// melsdra, borvin, melstane, melsvio and melsgar, and druna's, which drunis prints too.

namespace shell {

inline constexpr char kMelskUsage[] =
    "To compress:   melsk c input output\n"
    "To decompress: melsk d input output\n";

inline constexpr char kDrunaUsage[] =
    "To compress:   druna c input output\n"
    "To decompress: druna d input output\n";

}  // namespace shell
