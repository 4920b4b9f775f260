import * as React from "react";
import { cn } from "@/components/ui/cn";
import { useSidebar } from "@/components/ui/sidebar-provider";

export function PageTitle({ children }: { children: React.ReactNode }) {
  const { state } = useSidebar();
  return (
    <div
      data-slot="page-title"
      className={cn(
        "transition-[padding] duration-150 ease-in-out",
        state === "collapsed" ? "pl-[6.5rem]" : "pl-2",
      )}
    >
      <h1 className="line-clamp-1 cursor-default select-none font-semibold">{children}</h1>
    </div>
  );
}
