// The service that bridge instances of different processes speak to each other.
// Field ids and types are the wire contract: renaming is free, renumbering is not.

namespace cpp ZOA.Framework.Remoting.ThriftRpc

struct Endpoint {
  1: string addr,
  2: i32 port,
}

struct ServerInfo {
  1: Endpoint ep,
  2: map<string, string> attributes,
}

struct ZOA_POR {
  1: ServerInfo serverInfo,
  2: string reference,
}

struct OutArg {
  1: i32 error,
  2: binary outVals,
}

exception ThrException {
  1: i32 errorCode,
  2: string errorText,
}

service BridgeServer {
  void addReference(1: ZOA_POR zoa_por) throws (1: ThrException te),
  void holdReference(1: ZOA_POR zoa_por) throws (1: ThrException te),
  void releaseReference(1: ZOA_POR zoa_por) throws (1: ThrException te),
  i32 checkTypeCode(1: ZOA_POR zoa_por, 2: string tcName) throws (1: ThrException te),
  i32 pushTypeCode(1: ZOA_POR zoa_por, 2: string tcName, 3: string tcXML) throws (1: ThrException te),
  string getInterface(1: ZOA_POR zoa_por, 2: string name) throws (1: ThrException te),
  OutArg invoke(1: ZOA_POR zoa_por, 2: i32 methodIndex, 3: binary inVals) throws (1: ThrException te),
  i32 hackToBypassSelfSignedCertificatesOnFirstCall(),
}
