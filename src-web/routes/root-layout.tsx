import * as React from "react";
import { Outlet } from "@tanstack/react-router";
import { AppSidebar } from "@/components/app-sidebar";
import { ThemeProvider } from "@/components/theme-provider";
import { UpdateButton } from "@/components/update-button";
import { Toaster } from "@/components/ui/toaster";
import { SidebarProvider } from "@/components/ui/sidebar-provider";

function cancel(event: Event) {
  event.preventDefault();
}

export function RootLayout() {
  React.useEffect(() => {
    document.addEventListener("contextmenu", cancel);
    document.addEventListener("selectstart", cancel, { capture: true });
  }, []);

  return (
    <ThemeProvider defaultTheme="system">
      <SidebarProvider>
        <div className="flex min-h-screen w-full flex-row">
          <AppSidebar footer={<UpdateButton />} />
          <main className="w-full bg-background text-foreground">
            <Outlet />
          </main>
          <Toaster />
        </div>
      </SidebarProvider>
    </ThemeProvider>
  );
}
