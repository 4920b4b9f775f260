import * as React from "react";
import { DRAG_REGION_ATTRIBUTE } from "@shell/page/window";
import { cn } from "@/components/ui/cn";

export interface PageHeaderProps {
  children?: React.ReactNode;
  className?: string;
}

export function PageHeader({ children, className }: PageHeaderProps) {
  return (
    <nav
      {...{ [DRAG_REGION_ATTRIBUTE]: "" }}
      className={cn(
        "sticky top-0 flex h-11 w-full shrink-0 flex-row items-center justify-between border-b border-sidebar-border bg-background px-2 text-foreground",
        className,
      )}
    >
      {children}
    </nav>
  );
}
