// Client: the exported connection object. Until the connection layer
// exists it holds no service handle; every method reports that.
#ifndef VORC_CLIENT_CLIENT_H_
#define VORC_CLIENT_CLIENT_H_

#include "vorc/boundary/handle_table.h"

namespace vorc {

class Client {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kClient;
};

}  // namespace vorc

#endif  // VORC_CLIENT_CLIENT_H_
