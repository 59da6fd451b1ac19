"""The OpenAPI description in swagger/ (printed from the route table; the unit
test openapi_document keeps the committed copy equal to that output) against
the service that serves it: every documented operation is a route, and what
each answers is documented."""
import json
import os
import unittest

from tests.functional import harness

ROOT = harness.ROOT
HTTP_METHODS = {"get", "post", "put", "delete", "patch", "options", "head", "trace"}


def load_doc():
    with open(os.path.join(ROOT, "swagger", "openapi.json")) as f:
        return json.load(f)


def resolve(doc, ref):
    node = doc
    for part in ref.lstrip("#/").split("/"):
        node = node[part]
    return node


def operations(doc):
    """[(method, path, operation)] of the document."""
    return [(m, p, op) for p, item in doc["paths"].items() for m, op in item.items() if m in HTTP_METHODS]


class OpenApiTest(unittest.TestCase):
    def setUp(self):
        self.doc = load_doc()

    def test_every_documented_operation_is_served_and_no_other_method(self):
        # Sent without inputs to a gateway whose node is a closed port: an action
        # answers (whatever it says), a method without a route is 404.
        dead_node = "http://127.0.0.1:%d" % harness.free_port()
        conf = "CopyRequestBody = true\njrpcAddr = %s\njrpcTimeout = 2\n" % dead_node
        ops = operations(self.doc)
        self.assertGreater(len(ops), 20)
        with harness.Gateway(conf=conf) as gw:
            for path, item in self.doc["paths"].items():
                for method in ["get", "post", "put"]:
                    with self.subTest(method=method, path=path):
                        status, _, _ = gw.request(method.upper(), path, body=b"" if method != "get" else None)
                        if method in item:
                            self.assertNotEqual(status, 404)
                        else:
                            self.assertEqual(status, 404)

    def test_answers_without_inputs_are_documented(self):
        # Each status the service gives is documented for the operation, with
        # the Content-Type it comes with (none for an empty body).
        dead_node = "http://127.0.0.1:%d" % harness.free_port()
        conf = "CopyRequestBody = true\njrpcAddr = %s\njrpcTimeout = 2\n" % dead_node
        with harness.Gateway(conf=conf) as gw:
            for method, path, op in operations(self.doc):
                with self.subTest(method=method, path=path):
                    status, headers, body = gw.request(method.upper(), path, body=b"" if method != "get" else None)
                    self.assertIn(str(status), op["responses"])
                    documented = op["responses"][str(status)].get("content", {})
                    if body:
                        self.assertIn(headers.get("content-type"), documented)
                        if headers["content-type"].startswith("application/json"):
                            self.assertIsInstance(json.loads(body), str)
                    else:
                        self.assertNotIn("content-type", headers)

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

    def test_examples_fill_only_required_inputs(self):
        # "Try it out" sends what has an example: optional inputs stay empty.
        for method, path, op in operations(self.doc):
            with self.subTest(method=method, path=path):
                for p in op.get("parameters", []):
                    self.assertEqual("example" in p, p["required"], p["name"])
                form = op.get("requestBody", {}).get("content", {}).get("application/x-www-form-urlencoded")
                if form:
                    # Swagger UI fills form fields from the properties' examples:
                    # an optional one's is empty, so the field is sent empty.
                    required = set(form["schema"]["required"])
                    self.assertEqual(set(form["example"]), required)
                    for name, prop in form["schema"]["properties"].items():
                        self.assertEqual(prop["example"] == "", name not in required, name)

    def test_ledger_answers_are_text_results_or_json_error_strings(self):
        ledger = [(m, p, op) for m, p, op in operations(self.doc)
                  if "text/plain; charset=utf-8" in op["responses"]["200"].get("content", {})]
        self.assertGreater(len(ledger), 15)
        for method, path, op in ledger:
            with self.subTest(method=method, path=path):
                content = op["responses"]["200"]["content"]
                text = content["text/plain; charset=utf-8"]["schema"]
                self.assertEqual(text["type"], "string")
                self.assertIsInstance(resolve(self.doc, text["x-json-schema"]["$ref"]), dict)
                if path.startswith("/v1/server/"):
                    continue
                error = content["application/json; charset=utf-8"]["schema"]
                if "$ref" in error:
                    error = resolve(self.doc, error["$ref"])
                self.assertEqual(error["type"], "string")

    def test_a_400_is_documented_without_a_body(self):
        # The 400 of a missing input has no body and no Content-Type; a
        # validating proxy holds every 400 of the route to what is written here.
        for method, path, op in operations(self.doc):
            with self.subTest(method=method, path=path):
                self.assertNotIn("content", op["responses"]["400"])

    def test_the_api_token_is_an_optional_bearer_token(self):
        scheme = self.doc["components"]["securitySchemes"]["apiToken"]
        self.assertEqual((scheme["type"], scheme["scheme"]), ("http", "bearer"))
        self.assertIn({}, self.doc["security"])
        for method, path, op in operations(self.doc):
            with self.subTest(method=method, path=path):
                self.assertIn("401", op["responses"])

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
