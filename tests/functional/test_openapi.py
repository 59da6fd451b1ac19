"""The OpenAPI description in swagger/ against the route table of src/routers/router.cpp,
and the description served by vgate in run mode dev."""
import json
import os
import re
import unittest

from tests.functional import harness

ROOT = harness.ROOT
ROUTE_RE = re.compile(r'VG_ROUTE\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*"([^"]+)"\s*\)')
HTTP_METHODS = {"get", "post", "put", "delete", "patch", "options", "head", "trace"}


def route_table():
    """[(full path, {methods}, action)] read from the C++ route table."""
    with open(os.path.join(ROOT, "src", "routers", "router.cpp")) as f:
        text = f.read()
    rows = []
    for path, methods, _controller, action, _key in ROUTE_RE.findall(text):
        rows.append(("/v1" + path, {m.strip().lower() for m in methods.split(",")}, action))
    return rows


def load_doc():
    with open(os.path.join(ROOT, "swagger", "openapi.json")) as f:
        return json.load(f)


def resolve(doc, ref):
    node = doc
    for part in ref.lstrip("#/").split("/"):
        node = node[part]
    return node


class OpenApiTest(unittest.TestCase):
    def setUp(self):
        self.routes = route_table()
        self.doc = load_doc()

    def test_route_table_is_read(self):
        # The table parser itself must see the 26 rows, or the checks below prove nothing.
        self.assertEqual(len(self.routes), 26, self.routes)

    def test_every_route_with_its_methods_and_nothing_else(self):
        paths = self.doc["paths"]
        for path, methods, action in self.routes:
            with self.subTest(path=path):
                self.assertIn(path, paths)
                documented = {m for m in paths[path] if m in HTTP_METHODS}
                self.assertEqual(documented, methods, "%s %s" % (path, action))
        self.assertEqual(set(paths), {p for p, _, _ in self.routes}, "paths that are no route")

    def test_operations_are_complete(self):
        ids = []
        for path, item in self.doc["paths"].items():
            for method, op in item.items():
                case = "%s %s" % (method.upper(), path)
                with self.subTest(case):
                    ids.append(op["operationId"])
                    self.assertTrue(op.get("summary"), case)
                    self.assertIn("200", op["responses"], case)
                    for p in op.get("parameters", []):
                        self.assertIn(p["in"], {"query", "header"}, case)
                        self.assertIn("schema", p, case)
                    if method == "get":
                        self.assertNotIn("requestBody", op, case)
        self.assertEqual(len(ids), len(set(ids)), "operationIds repeat: %s" % ids)

    def test_inputs_match_the_actions(self):
        # One input of each kind per case: (method, path, name or None for a body, kind).
        cases = [
            ("post", "/v1/account/createAccount", "label", "header"),
            ("put", "/v1/account/importKey", "privateKey", "header"),
            ("get", "/v1/account/getBalance", "execer", "query"),
            ("post", "/v1/account/transfer", None, "application/x-www-form-urlencoded"),
            ("post", "/v1/wallet/unLock", "scope", "header"),
            ("get", "/v1/wallet/walletListTxs", "count", "query"),
            ("get", "/v1/block/getBlockList", "detail", "query"),
            ("get", "/v1/tx/queryTxByHash", "isRawHex", "query"),
            ("post", "/v1/tx/sendTX", "execerName", "query"),
            ("post", "/v1/tx/sendTX", None, "application/octet-stream"),
            ("post", "/v1/server/deployChain", None, "application/json"),
            ("get", "/v1/task/getTaskStatus", "taskId", "query"),
            ("get", "/v1/contract/invoke", "orgId", "header"),
            ("post", "/v1/contract/invoke", "funcName", "header"),
            ("post", "/v1/contract/invoke", None, "application/json"),
        ]
        for method, path, name, kind in cases:
            with self.subTest(method=method, path=path, name=name):
                op = self.doc["paths"][path][method]
                if name is None:
                    self.assertIn(kind, op["requestBody"]["content"])
                else:
                    kinds = {p["name"]: p["in"] for p in op.get("parameters", [])}
                    self.assertEqual(kinds.get(name), kind)

    def test_error_forms_are_described(self):
        # Ledger answers: the error text as a JSON string beside the result; inputs: 400.
        for method, path in [("get", "/v1/block/getLastHeader"), ("get", "/v1/account/getAccounts"),
                             ("get", "/v1/tx/queryTxByAddr")]:
            with self.subTest(path=path):
                content = self.doc["paths"][path][method]["responses"]["200"]["content"]
                self.assertEqual(resolve(self.doc, content["application/json"]["schema"]["$ref"])["type"], "string")
        for method, path in [("get", "/v1/block/getBlockHashByHeight"), ("post", "/v1/tx/sendTX"),
                             ("post", "/v1/account/createAccount"), ("get", "/v1/task/getTaskStatus")]:
            with self.subTest(path=path):
                self.assertIn("400", self.doc["paths"][path][method]["responses"])

    def test_every_reference_resolves(self):
        refs = []

        def walk(node):
            if isinstance(node, dict):
                for k, v in node.items():
                    if k == "$ref":
                        refs.append(v)
                    else:
                        walk(v)
            elif isinstance(node, list):
                for v in node:
                    walk(v)

        walk(self.doc)
        self.assertTrue(refs)
        for ref in refs:
            with self.subTest(ref=ref):
                self.assertIsInstance(resolve(self.doc, ref), dict)

    def test_page_loads_the_ui_and_the_description(self):
        with open(os.path.join(ROOT, "swagger", "index.html")) as f:
            page = f.read()
        with open(os.path.join(ROOT, "swagger", "init.js")) as f:
            script = f.read()
        self.assertIn('src="ui/swagger-ui-bundle.js"', page)
        self.assertIn('href="ui/swagger-ui.css"', page)
        self.assertIn('url: "openapi.json"', script)


class ServedDescriptionTest(unittest.TestCase):
    def test_dev_mode_serves_the_description_unchanged(self):
        with open(os.path.join(ROOT, "swagger", "openapi.json"), "rb") as f:
            data = f.read()
        files = {"swagger/openapi.json": data}
        with harness.Gateway(conf="RunMode = dev\nCopyRequestBody = true\n", files=files) as gw:
            status, _, body = gw.request("GET", "/swagger/openapi.json")
            self.assertEqual(status, 200)
            self.assertEqual(body, data)
        with harness.Gateway(conf="RunMode = prod\nCopyRequestBody = true\n", files=files) as gw:
            status, _, _ = gw.request("GET", "/swagger/openapi.json")
            self.assertEqual(status, 404)


if __name__ == "__main__":
    unittest.main()
