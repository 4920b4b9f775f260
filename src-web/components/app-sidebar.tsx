import { PanelLeft } from "lucide-react";
import { DRAG_REGION_ATTRIBUTE } from "@shell/page/window";
import {
  Sidebar,
  SidebarContent,
  SidebarGroup,
  SidebarGroupContent,
  SidebarMenu,
} from "@/components/ui/sidebar";
import { useSidebar } from "@/components/ui/sidebar-provider";
import { TooltipProvider } from "@/components/ui/tooltip";

// The frame of the sidebar; its tabs, lists, add dialog and update button fill the slots below.
export function AppSidebar() {
  const { toggleSidebar } = useSidebar();

  return (
    <TooltipProvider disableHoverableContent>
      <button
        type="button"
        aria-label="Toggle Sidebar"
        className="btn-icon fixed left-20 top-2 z-50"
        onClick={toggleSidebar}
      >
        <PanelLeft size={18} strokeWidth={1.5} />
      </button>
      <Sidebar className="h-full">
        <SidebarContent className="h-full">
          <SidebarGroup className="h-full pr-0">
            <SidebarGroupContent className="flex h-full flex-col">
              <div
                data-slot="sidebar-header-strip"
                {...{ [DRAG_REGION_ATTRIBUTE]: "" }}
                className="-ml-2 -mt-2 flex h-12 shrink-0 flex-row items-center justify-end"
              />
              <div className="min-h-0 flex-1 select-none">
                <SidebarMenu className="sidebar-menu mt-1 h-full overflow-y-auto pr-2" />
              </div>
              <div data-slot="sidebar-footer" className="flex flex-row justify-center" />
            </SidebarGroupContent>
          </SidebarGroup>
        </SidebarContent>
      </Sidebar>
    </TooltipProvider>
  );
}
