// Kept out of index.html so the page works under a strict script policy.
window.onload = function () {
  if (typeof SwaggerUIBundle === "undefined") {
    document.getElementById("swagger-ui").textContent =
      "Swagger UI is not installed: run scripts/setup.sh (it copies swagger-ui-dist into swagger/ui).";
    return;
  }
  window.ui = SwaggerUIBundle({
    url: "openapi.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    displayOperationId: true,
    tryItOutEnabled: false,
    // Each operation's x-scope: what an API key must hold to call it.
    showExtensions: true,
    // The document asks no route for the token (none is needed unless ApiToken
    // is set, and a lock on every route would say otherwise), so the page adds
    // the one typed under Authorize to its requests itself.
    requestInterceptor: (req) => {
      const auth = window.ui && window.ui.authSelectors.authorized();
      const token = auth && auth.getIn(["apiToken", "value"]);
      if (token && !req.headers.Authorization) req.headers.Authorization = "Bearer " + token;
      return req;
    },
  });
};
