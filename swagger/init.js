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
  });
};
