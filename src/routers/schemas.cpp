/*
 * Supplies the named data shapes of the API as one constant JSON object, returned as a view of a
 * string literal, so nothing is built, parsed or freed here. The top-level keys are the names that
 * the route table uses in its answers and bodies, and the shapes also point to each other with
 * "$ref". Those links are plain text that the C++ compiler does not check. Their paths begin with
 * "#/components/schemas/", so they resolve only once the object stands at that place in the
 * finished document.
 */
#include "routers/schemas.hpp"

namespace vg::routers {

// The records the answers and bodies are made of, as OpenAPI schemas. The
// route table names them; the document generator puts them under
// components/schemas.
std::string_view ComponentSchemas() {
  // The json delimiter lets the text contain quotes and parentheses freely; it ends only at the
  // closing mark that repeats the delimiter. To rename a shape, change its key, the "$ref" links
  // to it and its uses in the route table. Signature, ReceiptData and BlockResult carry "nullable"
  // themselves because OpenAPI 3.0 ignores keys placed beside a "$ref". Property names must match
  // the answers letter for letter: Header has "parentHash" where BlockResult has "parenthash".
  // Amount text is a string such as "1.5000", not a number. As this is strict JSON, a trailing
  // comma or a comment inside it would make it unparsable.
  return R"json({
  "ErrorText": {
    "type": "string",
    "description": "The failure's message (a node error text, a transport or decoding error) as one JSON string.",
    "example": "ErrNoBalance"
  },
  "Header": {
    "type": "object",
    "properties": {
      "version": {
        "type": "integer",
        "format": "int64"
      },
      "parentHash": {
        "type": "string"
      },
      "txHash": {
        "type": "string"
      },
      "stateHash": {
        "type": "string"
      },
      "height": {
        "type": "integer",
        "format": "int64"
      },
      "blockTime": {
        "type": "integer",
        "format": "int64"
      },
      "txCount": {
        "type": "integer",
        "format": "int64"
      },
      "hash": {
        "type": "string"
      }
    }
  },
  "ReplyHash": {
    "type": "object",
    "properties": {
      "hash": {
        "type": "string"
      }
    }
  },
  "ReplyHashes": {
    "type": "object",
    "properties": {
      "hashes": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "nullable": true
      }
    }
  },
  "Reply": {
    "type": "object",
    "properties": {
      "isOK": {
        "type": "boolean"
      },
      "msg": {
        "type": "string"
      }
    }
  },
  "BlockOverview": {
    "type": "object",
    "properties": {
      "head": {
        "$ref": "#/components/schemas/Header"
      },
      "txCount": {
        "type": "integer",
        "format": "int64"
      },
      "txHashes": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "nullable": true
      }
    }
  },
  "Headers": {
    "type": "object",
    "properties": {
      "items": {
        "type": "array",
        "items": {
          "$ref": "#/components/schemas/Header"
        },
        "nullable": true
      }
    }
  },
  "Signature": {
    "type": "object",
    "nullable": true,
    "properties": {
      "ty": {
        "type": "integer",
        "format": "int32"
      },
      "pubkey": {
        "type": "string"
      },
      "signature": {
        "type": "string"
      }
    }
  },
  "TxResult": {
    "type": "object",
    "properties": {
      "execer": {
        "type": "string"
      },
      "payload": {
        "description": "The node's decoded action; transfer amounts rewritten as amount text"
      },
      "rawpayload": {
        "type": "string"
      },
      "signature": {
        "$ref": "#/components/schemas/Signature"
      },
      "fee": {
        "type": "string",
        "description": "Amount text: coins with four decimals",
        "example": "1.5000"
      },
      "expire": {
        "type": "integer",
        "format": "int64"
      },
      "nonce": {
        "type": "integer",
        "format": "int64"
      },
      "to": {
        "type": "string"
      },
      "amount": {
        "type": "string",
        "description": "Amount text: coins with four decimals",
        "example": "1.5000"
      },
      "from": {
        "type": "string"
      }
    }
  },
  "AccountResult": {
    "type": "object",
    "properties": {
      "currency": {
        "type": "integer",
        "format": "int32"
      },
      "balance": {
        "type": "string",
        "description": "Amount text: coins with four decimals",
        "example": "1.5000"
      },
      "frozen": {
        "type": "string",
        "description": "Amount text: coins with four decimals",
        "example": "1.5000"
      },
      "addr": {
        "type": "string"
      }
    }
  },
  "ReceiptLog": {
    "type": "object",
    "properties": {
      "ty": {
        "type": "integer",
        "format": "int32"
      },
      "tyname": {
        "type": "string"
      },
      "log": {
        "description": "Typed account change (prev/current, execAddr) for balance logs; the node's content otherwise"
      },
      "rawlog": {
        "type": "string"
      }
    }
  },
  "ReceiptData": {
    "type": "object",
    "nullable": true,
    "properties": {
      "ty": {
        "type": "integer",
        "format": "int32"
      },
      "tyname": {
        "type": "string"
      },
      "logs": {
        "type": "array",
        "items": {
          "$ref": "#/components/schemas/ReceiptLog"
        },
        "nullable": true
      }
    }
  },
  "BlockResult": {
    "type": "object",
    "nullable": true,
    "properties": {
      "version": {
        "type": "integer",
        "format": "int64"
      },
      "parenthash": {
        "type": "string"
      },
      "txhash": {
        "type": "string"
      },
      "statehash": {
        "type": "string"
      },
      "height": {
        "type": "integer",
        "format": "int64"
      },
      "blocktime": {
        "type": "integer",
        "format": "int64"
      },
      "txs": {
        "type": "array",
        "items": {
          "$ref": "#/components/schemas/TxResult"
        },
        "nullable": true
      }
    }
  },
  "BlockDetailsResult": {
    "type": "object",
    "properties": {
      "items": {
        "type": "array",
        "nullable": true,
        "items": {
          "type": "object",
          "properties": {
            "block": {
              "$ref": "#/components/schemas/BlockResult"
            },
            "receipts": {
              "type": "array",
              "items": {
                "$ref": "#/components/schemas/ReceiptData"
              },
              "nullable": true
            }
          }
        }
      }
    }
  },
  "Peer": {
    "type": "object",
    "properties": {
      "addr": {
        "type": "string"
      },
      "port": {
        "type": "integer",
        "format": "int32"
      },
      "name": {
        "type": "string"
      },
      "mempoolSize": {
        "type": "integer",
        "format": "int32"
      },
      "self": {
        "type": "boolean"
      },
      "header": {
        "$ref": "#/components/schemas/Header"
      }
    }
  },
  "PeerList": {
    "type": "object",
    "properties": {
      "peers": {
        "type": "array",
        "items": {
          "$ref": "#/components/schemas/Peer"
        },
        "nullable": true
      }
    }
  },
  "WalletResult": {
    "type": "object",
    "properties": {
      "acc": {
        "$ref": "#/components/schemas/AccountResult"
      },
      "label": {
        "type": "string"
      }
    }
  },
  "AccountsResult": {
    "type": "object",
    "properties": {
      "wallets": {
        "type": "array",
        "items": {
          "$ref": "#/components/schemas/WalletResult"
        },
        "nullable": true
      }
    }
  },
  "WalletStatus": {
    "type": "object",
    "properties": {
      "isWalletLock": {
        "type": "boolean"
      },
      "isAutoMining": {
        "type": "boolean"
      },
      "isHasSeed": {
        "type": "boolean"
      },
      "isTicketLock": {
        "type": "boolean"
      }
    }
  },
  "WalletTxDetailsResult": {
    "type": "object",
    "properties": {
      "txDetails": {
        "type": "array",
        "nullable": true,
        "items": {
          "type": "object",
          "properties": {
            "tx": {
              "$ref": "#/components/schemas/TxResult"
            },
            "receipt": {
              "$ref": "#/components/schemas/ReceiptData"
            },
            "height": {
              "type": "integer",
              "format": "int64"
            },
            "index": {
              "type": "integer",
              "format": "int64"
            },
            "blocktime": {
              "type": "integer",
              "format": "int64"
            },
            "amount": {
              "type": "string",
              "description": "Amount text: coins with four decimals",
              "example": "1.5000"
            },
            "fromaddr": {
              "type": "string"
            },
            "txhash": {
              "type": "string"
            },
            "actionname": {
              "type": "string"
            }
          }
        }
      }
    }
  },
  "TxDetailResult": {
    "type": "object",
    "properties": {
      "tx": {
        "$ref": "#/components/schemas/TxResult"
      },
      "receipt": {
        "$ref": "#/components/schemas/ReceiptData"
      },
      "proofs": {
        "type": "array",
        "items": {
          "type": "string"
        }
      },
      "height": {
        "type": "integer",
        "format": "int64"
      },
      "index": {
        "type": "integer",
        "format": "int64"
      },
      "blocktime": {
        "type": "integer",
        "format": "int64"
      },
      "amount": {
        "type": "string",
        "description": "Amount text: coins with four decimals",
        "example": "1.5000"
      },
      "fromaddr": {
        "type": "string"
      },
      "actionname": {
        "type": "string"
      }
    }
  },
  "ReplyTxInfos": {
    "type": "object",
    "properties": {
      "txInfos": {
        "type": "array",
        "nullable": true,
        "items": {
          "type": "object",
          "properties": {
            "hash": {
              "type": "string"
            },
            "height": {
              "type": "integer",
              "format": "int64"
            },
            "index": {
              "type": "integer",
              "format": "int64"
            }
          }
        }
      }
    }
  },
  "Server": {
    "type": "object",
    "properties": {
      "userName": {
        "type": "string"
      },
      "passWord": {
        "type": "string",
        "format": "password"
      },
      "hostIp": {
        "type": "string"
      },
      "port": {
        "type": "integer",
        "format": "int64"
      },
      "remoteDir": {
        "type": "string"
      },
      "seedURL": {
        "type": "string"
      },
      "peerURL": {
        "type": "string"
      }
    }
  },
  "ServerList": {
    "type": "object",
    "properties": {
      "serverList": {
        "type": "array",
        "items": {
          "$ref": "#/components/schemas/Server"
        }
      }
    }
  },
  "Task": {
    "type": "object",
    "properties": {
      "TaskID": {
        "type": "string"
      },
      "TaskStatus": {
        "type": "string",
        "enum": [
          "process",
          "success",
          "fail"
        ]
      },
      "TaskDescription": {
        "type": "string"
      }
    }
  },
  "Response": {
    "type": "object",
    "description": "Envelope of the deployment endpoints",
    "properties": {
      "status_code": {
        "type": "string",
        "enum": [
          "10000",
          "10001"
        ]
      },
      "message": {
        "type": "string",
        "nullable": true
      },
      "result": {
        "description": "The task record, or the empty string"
      }
    }
  },
  "Org": {
    "type": "object",
    "properties": {
      "docType": {
        "type": "string"
      },
      "orgId": {
        "type": "string"
      },
      "orgName": {
        "type": "string"
      },
      "orgAddr": {
        "type": "string",
        "description": "Set by the service"
      },
      "orgCredit": {
        "type": "integer",
        "format": "int64"
      },
      "createTime": {
        "type": "string"
      },
      "updateTime": {
        "type": "string"
      }
    },
    "required": [
      "orgId",
      "orgName"
    ]
  },
  "CreditTransfer": {
    "type": "object",
    "properties": {
      "docType": {
        "type": "string"
      },
      "txId": {
        "type": "string",
        "description": "Set by the service"
      },
      "from": {
        "type": "string"
      },
      "to": {
        "type": "string"
      },
      "credit": {
        "type": "integer",
        "format": "int64",
        "minimum": 1
      },
      "createTime": {
        "type": "string"
      },
      "updateTime": {
        "type": "string"
      }
    },
    "required": [
      "from",
      "to",
      "credit"
    ]
  }
})json";
}

}  // namespace vg::routers
