"use strict";
// Placeholder page script: shows that the page loaded. Outside texts go in as text only.
document.addEventListener("DOMContentLoaded", () => {
  const status = document.getElementById("status");
  if (status) status.textContent = "Mirovane is running.";
});
