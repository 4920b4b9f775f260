import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "@tanstack/react-router";
import { installDragRegions } from "@shell/page/window";
import { installDevToolsGuard } from "@/lib/devtools-guard";
import { createAppRouter } from "@/routes/router";
import "./index.css";

installDevToolsGuard();
installDragRegions();

const root = document.getElementById("root");
if (root && !root.hasChildNodes()) {
  createRoot(root).render(
    <StrictMode>
      <RouterProvider router={createAppRouter()} />
    </StrictMode>,
  );
}
